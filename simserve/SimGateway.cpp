#include "simserve/SimGateway.h"

namespace server {

bool SimGateway::knows(const std::string& login) const { return simulator_.knows(login); }

std::string SimGateway::read(const std::string& login, int object, int instance,
                             const std::string& session) {
  std::string text = simulator_.controller(login).read(object, instance, session);
  // Noted after the read that made the session's counters, so that the counters of a
  // controller pushed out are never left behind.
  if (object == sim::kLiveObject && session != kPollerSession) {
    if (const auto dropped = watch_.read(session, login)) {
      simulator_.controller(*dropped).endSession(session);
    }
  }
  return text;
}

std::string SimGateway::write(const std::string& login, int object, int instance,
                              const sim::WriteValues& values, const std::string& session) {
  return simulator_.controller(login).write(object, instance, values, session);
}

void SimGateway::endSession(const std::string& session) {
  watch_.end(session);
  simulator_.endSession(session);
}

}  // namespace server
