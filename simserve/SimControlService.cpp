/*
 * Answers each control request at once: the path gives the login, a POST hands its JSON body to
 * the controller's control(), and both GET and POST end by returning the controller's state. A
 * problem with the origin, path, body or method returns early with an error response.
 */
#include "simserve/SimControlService.h"

#include "http/LoopbackGuard.h"
#include "http/ShownText.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace server {

void SimControlService::handle(Request request, const tcp::endpoint& /*peer*/, Reply reply,
                               Waiting /*waiting*/) {
  reply(answer(request));
}

Response SimControlService::answer(const Request& request) {
  if (auto refused = refusedOrigin(request)) return std::move(*refused);
  constexpr std::string_view kPrefix = "/sim/";
  const std::string_view target = toStd(request.target());
  if (target.substr(0, kPrefix.size()) != kPrefix) {
    return errorResponse(http::status::not_found, "use GET or POST /sim/LOGIN");
  }
  std::string login;
  try {
    login = percentDecoded(target.substr(kPrefix.size()));
  } catch (const std::invalid_argument& e) {
    return errorResponse(http::status::bad_request, e.what());
  }
  // Has to come before controller(), which throws std::out_of_range for an unknown login; nothing
  // here catches that.
  if (!simulator_.knows(login)) {
    return errorResponse(http::status::not_found, "no controller named " + quotedText(login));
  }
  auto& controller = simulator_.controller(login);
  if (request.method() == http::verb::post) {
    const auto patch = nlohmann::json::parse(request.body(), nullptr, false);
    if (patch.is_discarded()) {
      return errorResponse(http::status::bad_request, "control body is not valid JSON");
    }
    try {
      controller.control(patch);
    } catch (const std::invalid_argument& e) {
      return errorResponse(http::status::bad_request, e.what());
    }
  } else if (request.method() != http::verb::get) {
    return errorResponse(http::status::method_not_allowed, "use GET or POST /sim/LOGIN");
  }
  // A successful POST falls through to here as well, so its reply shows the state after the
  // change.
  return jsonResponse(http::status::ok, controller.state().dump(4));
}

}  // namespace server
