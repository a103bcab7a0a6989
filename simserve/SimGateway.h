#pragma once
#include "gateway/ControllerGateway.h"
#include "sim/SessionWatch.h"
#include "sim/Simulator.h"

namespace server {

// The built-in simulator as the server's controller backend.
class SimGateway : public ControllerGateway {
 public:
  // A console's session keeps request flags for the `watched` controllers whose live
  // readings it read last.
  explicit SimGateway(sim::Simulator& simulator, std::size_t watched = sim::kDefaultWatched)
      : simulator_(simulator), watch_(watched) {}

  bool knows(const std::string& login) const override;
  std::string read(const std::string& login, int object, int instance,
                   const std::string& session) override;
  std::string write(const std::string& login, int object, int instance,
                    const sim::WriteValues& values, const std::string& session) override;
  void endSession(const std::string& session) override;

 private:
  sim::Simulator& simulator_;
  sim::SessionWatch watch_;
};

}  // namespace server
