#pragma once
#include <string>
#include <vector>

namespace server {

// Which controllers this server polls, when several servers share one history: each controller
// is polled by one server at a time, so that its readings are stored once and only one server
// opens and clears its journal entries. The poller asks once a round, before its reads.
class ControllerOwnership {
 public:
  virtual ~ControllerOwnership() = default;
  // Takes what it can of names (the controllers, and the history's other journal subjects) and
  // says, in the same order, which this server owns now (non-zero). Never throws: while the
  // owners cannot be told apart, it answers as it last could.
  virtual std::vector<char> refresh(const std::vector<std::string>& names) = 0;
};

}  // namespace server
