#include "server/SimControlService.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace server {
namespace {

// Logins may be Cyrillic, so the path arrives percent-encoded. Throws std::invalid_argument
// for a broken escape.
std::string percentDecoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad percent-encoding in the path");
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) throw std::invalid_argument("bad percent-encoding in the path");
    out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
    i += 2;
  }
  return out;
}

}  // namespace

void SimControlService::handle(Request request, const tcp::endpoint& /*peer*/, Reply reply) {
  reply(answer(request));
}

Response SimControlService::answer(const Request& request) {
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
  if (!simulator_.knows(login)) {
    return errorResponse(http::status::not_found, "no controller named '" + login + "'");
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
  return jsonResponse(http::status::ok, controller.state().dump(4));
}

}  // namespace server
