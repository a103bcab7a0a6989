/*
 * Answers the health check at once from memory: "ok" for GET and HEAD, 405 for other methods.
 */
#include "http/HealthCheck.h"

namespace server {

bool HealthCheck::wanted(const Request& request) {
  const std::string_view target = toStd(request.target());
  // Without a '?' find gives npos and the whole target is compared: "/healthz?x=1" matches,
  // "/healthz/" does not.
  return target.substr(0, target.find('?')) == kPath;
}

void HealthCheck::handle(Request request, const tcp::endpoint& /*peer*/, Reply reply,
                         Waiting /*waiting*/) {
  const bool read = request.method() == http::verb::get || request.method() == http::verb::head;
  auto response = read ? textResponse(http::status::ok, "ok\n")
                       : textResponse(http::status::method_not_allowed, "use GET\n");
  if (!read) response.set(http::field::allow, "GET, HEAD");
  // A cached "ok" would say nothing about the server's present state.
  response.set(http::field::cache_control, "no-store");
  reply(std::move(response));
}

}  // namespace server
