#include "simserve/SimGateway.h"

namespace server {

bool SimGateway::knows(const std::string& login) const { return simulator_.knows(login); }

std::string SimGateway::read(const std::string& login, int object, int instance,
                             const std::string& session) {
  return simulator_.controller(login).read(object, instance, session);
}

std::string SimGateway::write(const std::string& login, int object, int instance,
                              const sim::WriteValues& values, const std::string& session) {
  return simulator_.controller(login).write(object, instance, values, session);
}

void SimGateway::endSession(const std::string& session) { simulator_.endSession(session); }

}  // namespace server
