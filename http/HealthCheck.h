#pragma once
#include "http/Http.h"

namespace server {

// GET /healthz for a balancer's health check: 200 "ok" while this server accepts and answers
// requests. No login, no session, no audit line, no Host check: the answer tells nothing a
// page of another site could use, and a balancer's check names the server by address or not
// at all.
//
// The history database is not looked at: the store has no state that says it is away, and a
// database shared by every server would take all of them out at once while they can still
// serve the consoles.
class HealthCheck : public HttpHandler {
 public:
  static constexpr std::string_view kPath = "/healthz";
  // Whether a request's target is the health check's path (a query is ignored).
  static bool wanted(const Request& request);

  void handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) override;
};

}  // namespace server
