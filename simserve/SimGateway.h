#pragma once
#include "gateway/ControllerGateway.h"
#include "sim/Simulator.h"

namespace server {

// The built-in simulator as the server's controller backend.
class SimGateway : public ControllerGateway {
 public:
  explicit SimGateway(sim::Simulator& simulator) : simulator_(simulator) {}

  bool knows(const std::string& login) const override;
  std::string read(const std::string& login, int object, int instance,
                   const std::string& session) override;
  std::string write(const std::string& login, int object, int instance,
                    const sim::WriteValues& values, const std::string& session) override;
  void endSession(const std::string& session) override;

 private:
  sim::Simulator& simulator_;
};

}  // namespace server
