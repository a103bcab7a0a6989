#include "http/HealthCheck.h"

namespace server {

bool HealthCheck::wanted(const Request& request) {
  const std::string_view target = toStd(request.target());
  return target.substr(0, target.find('?')) == kPath;
}

void HealthCheck::handle(Request request, const tcp::endpoint& /*peer*/, Reply reply,
                         Waiting /*waiting*/) {
  Response response;
  if (request.method() == http::verb::get || request.method() == http::verb::head) {
    response.result(http::status::ok);
    response.body() = "ok\n";
  } else {
    response.result(http::status::method_not_allowed);
    response.set(http::field::allow, "GET, HEAD");
    response.body() = "use GET\n";
  }
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  reply(std::move(response));
}

}  // namespace server
