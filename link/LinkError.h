#pragma once
// A failure of the link to the dispatch server: network trouble, a timeout or
// an error answered by a server method. It derives from the kit's base class
// so that the default error handling shows its text to the operator.
#include <string>

#include "kit/Errors.h"

namespace serverlink {

class LinkError : public kit::Exception {
 public:
  using kit::Exception::Exception;
};

// The server answered and refused the call with a text of its own (a server
// method's error, an unknown session): the server is there, and its text says
// why, for instance that reads need a login.
class ServerRefusal : public LinkError {
 public:
  using LinkError::LinkError;
};

}  // namespace serverlink
