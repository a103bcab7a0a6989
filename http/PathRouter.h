#pragma once
#include "http/Http.h"

namespace server {

// The consoles' port serves two things: the server methods under /datasnap/, and the web
// overview everywhere else.
class PathRouter : public HttpHandler {
 public:
  PathRouter(HttpHandler& methods, HttpHandler* web) : methods_(methods), web_(web) {}

  void handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) override {
    to(request).handle(std::move(request), peer, std::move(reply), std::move(waiting));
  }
  bool authorized(const Request& request) override { return to(request).authorized(request); }

 private:
  HttpHandler& to(const Request& request) {
    return web_ && !toStd(request.target()).starts_with("/datasnap/") ? *web_ : methods_;
  }

  HttpHandler& methods_;
  HttpHandler* web_;
};

}  // namespace server
