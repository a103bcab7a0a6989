#pragma once
#include "sim/Objects.h"

#include <string>

namespace server {

// The seam between the dispatch server and the controllers. The server has checked the
// request text, the caller's access and a write's values before calling; implementations
// must be thread-safe (the I/O threads call them concurrently).
class ControllerGateway {
 public:
  virtual ~ControllerGateway() = default;

  // Whether a controller of this name exists.
  virtual bool knows(const std::string& login) const = 0;

  // The controller's reply text to a read; per-session request flags are kept by session.
  virtual std::string read(const std::string& login, int object, int instance,
                           const std::string& session) = 0;

  // Sends checked values; returns the controller's result text.
  virtual std::string write(const std::string& login, int object, int instance,
                            const sim::WriteValues& values, const std::string& session) = 0;

  // The server dropped this session (expired): forget what was kept for it.
  virtual void endSession(const std::string& session) = 0;
};

}  // namespace server
