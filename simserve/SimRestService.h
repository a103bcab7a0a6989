#pragma once
#include "http/Http.h"
#include "sim/Simulator.h"

#include <chrono>

namespace server {

// The built-in simulator's controllers as endpoints of an LwM2M server's REST API, so that
// another dispatch server reaches them through its --controllers gateway:
//   GET /api/clients                        the registered endpoints
//   GET /api/clients/LOGIN/OBJECT/INSTANCE  a read: {"status":"CONTENT",...,"content":{...}}
//   PUT /api/clients/LOGIN/OBJECT/INSTANCE  a write with the console's body
// Each resource carries kind and type besides id and value, as newer servers send. Every
// REST read of a controller counts toward its request flags alike (one reader, whoever
// asks). An endpoint that is not registered is answered 404; a controller that does not
// answer is answered only after deviceTimeout, 504. Only ever bound to a loopback address.
class SimRestService : public HttpHandler {
 public:
  SimRestService(sim::Simulator& simulator, net::io_context& ioc,
                 std::chrono::milliseconds deviceTimeout = std::chrono::seconds(5))
      : simulator_(simulator), ioc_(ioc), deviceTimeout_(deviceTimeout) {}

  void handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) override;

  // The session under which the REST reads count.
  static constexpr const char* kSession = "lwm2m-rest";

 private:
  // The answer, or nothing when the controller does not answer.
  std::optional<Response> answer(const Request& request);

  sim::Simulator& simulator_;
  net::io_context& ioc_;
  const std::chrono::milliseconds deviceTimeout_;
};

}  // namespace server
