#pragma once
// Exception classes standing for the desktop platform's: every handler that
// the view invokes runs inside the default error handling (Application.h),
// which shows the exception's text and lets the program go on.
#include <stdexcept>
#include <string>

namespace kit {

// The framework's base exception class; anything else that leaves start-up is
// replaced by one of these with an empty message.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert to the number asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An index outside a list (lines of a memo, items of a picture list).
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// The one wording of an index outside a list, wherever it happens.
inline EListError listIndexError(long long index) {
  return EListError("Индекс списка вне границ (" + std::to_string(index) + ")");
}

// A file that cannot be read or written.
class EFileError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace kit
