#pragma once
#include "http/Http.h"
#include "sim/Simulator.h"

namespace server {

// The simulator's control endpoint: GET /sim/LOGIN shows a controller's state, POST /sim/LOGIN
// with {"alarmBits":N,"sensorFaults":N,"reachable":B,"clockRequests":B,"outdoor":N} steers it.
// Only ever bound to a loopback address; answers only requests that no web page can make.
class SimControlService : public HttpHandler {
 public:
  explicit SimControlService(sim::Simulator& simulator) : simulator_(simulator) {}

  void handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) override;

 private:
  Response answer(const Request& request);

  sim::Simulator& simulator_;
};

}  // namespace server
