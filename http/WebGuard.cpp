/*
 * Checks a request's Host header before the wrapped handler sees it, and adds
 * Strict-Transport-Security to that handler's answers when a duration was given. The two entry
 * points, handle and authorized, share one Host check, so a request that one refuses is not
 * granted by the other. The wrapped handler is held by reference and must outlive the guard.
 */
#include "http/WebGuard.h"

namespace server {

// 86400 seconds become "max-age=86400"; zero still gives "max-age=0" and so a header, unlike no
// duration at all.
WebGuard::WebGuard(HttpHandler& web, HostNames names, std::optional<std::chrono::seconds> hsts)
    : web_(web),
      names_(std::move(names)),
      hsts_(hsts ? "max-age=" + std::to_string(hsts->count()) : std::string()) {}

std::optional<Response> WebGuard::refusal(const Request& request) const {
  const auto [first, last] = request.equal_range(http::field::host);
  // The empty range is tested first, because std::next may not step past the end; two Host headers
  // are refused just like none.
  if (first == last || std::next(first) != last) {
    return errorResponse(http::status::bad_request,
                         "malformed HTTP request: it needs exactly one Host header");
  }
  if (!names_.allows(toStd(first->value()))) {
    // Not echoed: the name is the other site's.
    return errorResponse(http::status::misdirected_request,
                         "this server answers the web overview only by its own names; an "
                         "administrator adds one with --web-host");
  }
  return std::nullopt;
}

void WebGuard::handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) {
  if (auto refused = refusal(request)) {
    refused->set("X-Content-Type-Options", "nosniff");
    return reply(std::move(*refused));
  }
  if (hsts_.empty()) {
    return web_.handle(std::move(request), peer, std::move(reply), std::move(waiting));
  }
  // Both kinds of answer carry it: a streamed one (the journal's CSV export) too.
  Reply withHsts(
      [this, reply](Response response) {
        // hsts_ is read through this when the answer arrives, so the guard must outlive its
        // pending replies.
        response.set(http::field::strict_transport_security, hsts_);
        reply(std::move(response));
      },
      [this, reply](Response head, BodySource source) {
        head.set(http::field::strict_transport_security, hsts_);
        reply.stream(std::move(head), std::move(source));
      });
  web_.handle(std::move(request), peer, std::move(withHsts), std::move(waiting));
}

bool WebGuard::authorized(const Request& request) {
  return !refusal(request) && web_.authorized(request);
}

}  // namespace server
