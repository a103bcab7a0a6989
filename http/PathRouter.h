#pragma once
#include "http/HealthCheck.h"
#include "http/Http.h"

namespace server {

// The consoles' port serves the server methods under /datasnap/, the balancer's health check
// at /healthz, and the web overview everywhere else.
class PathRouter : public HttpHandler {
 public:
  PathRouter(HttpHandler& methods, HttpHandler* web) : methods_(methods), web_(web) {}

  void handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) override {
    to(request).handle(std::move(request), peer, std::move(reply), std::move(waiting));
  }
  bool authorized(const Request& request) override { return to(request).authorized(request); }

 private:
  HttpHandler& to(const Request& request) {
    if (HealthCheck::wanted(request)) return health_;
    return web_ && !toStd(request.target()).starts_with("/datasnap/") ? *web_ : methods_;
  }

  HealthCheck health_;
  HttpHandler& methods_;
  HttpHandler* web_;
};

}  // namespace server
