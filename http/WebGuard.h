#pragma once
#include "http/HostNames.h"
#include "http/Http.h"

#include <chrono>
#include <optional>
#include <string>

namespace server {

// In front of the web overview: answers only requests whose Host names this server (a browser
// always sends one; without one a request is refused as malformed), and under TLS tells the
// browser to come back over HTTPS only (Strict-Transport-Security).
class WebGuard : public HttpHandler {
 public:
  // hsts: how long a browser keeps to HTTPS, or nothing for plain HTTP.
  WebGuard(HttpHandler& web, HostNames names, std::optional<std::chrono::seconds> hsts);

  void handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) override;
  bool authorized(const Request& request) override;

 private:
  std::optional<Response> refusal(const Request& request) const;

  HttpHandler& web_;
  const HostNames names_;
  const std::string hsts_;  // the header's value, "" for none
};

}  // namespace server
