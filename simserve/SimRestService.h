#pragma once
#include "http/Http.h"
#include "sim/Simulator.h"

#include <chrono>
#include <optional>

namespace server {

// The built-in simulator's controllers as endpoints of an LwM2M server's REST API, in the
// shape the current servers give it (Eclipse Leshan 2.x's demo server), so that another
// dispatch server reaches them through its --controllers gateway:
//   GET /api/clients                        the registered endpoints
//   GET /api/clients/LOGIN/OBJECT/INSTANCE  a read: {"status":"CONTENT","valid":true,
//       "success":true,"failure":false,"content":{"kind":"instance","id":I,"resources":[
//       {"id":N,"kind":"singleResource","value":V,"type":T},...]}}, each value typed by the
//       controller catalogue: integers as texts ("61"), booleans as booleans, texts as texts
//   PUT /api/clients/LOGIN/OBJECT/INSTANCE  a write of an instance whose single resources each
//       carry their type (a body without is refused, 400); without ?replace=false it is a
//       Write-Replace, and one that leaves out a writable resource of the instance is refused
//       by the device
// The device's answer comes as HTTP 200 with its code: {"status":"CHANGED",...} or, when it
// refuses (4.00), {"status":"BAD_REQUEST","valid":true,"success":false,"failure":true,
// "errormessage":"..."}. An endpoint that is not registered is answered 400 with the text
// "no registered client with id 'LOGIN'"; a controller that does not answer is answered 504
// with the text "Request timeout" after deviceTimeout, or the request's ?timeout=SECONDS if
// shorter. ?format=NAME (TLV, SENML_JSON, ...) is taken; an unknown name is refused, 400.
// Every REST read of a controller counts toward its request flags alike (one reader, whoever
// asks). Only ever bound to a loopback address.
class SimRestService : public HttpHandler {
 public:
  SimRestService(sim::Simulator& simulator, net::io_context& ioc,
                 std::chrono::milliseconds deviceTimeout = std::chrono::seconds(5))
      : simulator_(simulator), ioc_(ioc), deviceTimeout_(deviceTimeout) {}

  void handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) override;

  // The session under which the REST reads count.
  static constexpr const char* kSession = "lwm2m-rest";

 private:
  struct Outcome {
    std::optional<Response> response;   // nothing: the controller does not answer
    std::chrono::milliseconds wait{0};  // how long the server waits for it then
  };
  Outcome answer(const Request& request);

  sim::Simulator& simulator_;
  net::io_context& ioc_;
  const std::chrono::milliseconds deviceTimeout_;
};

}  // namespace server
