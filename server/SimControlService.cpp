#include "server/SimControlService.h"

#include "server/ShownText.h"

#include <nlohmann/json.hpp>

#include <optional>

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

// The host of "host[:port]", "[v6]:port" or "scheme://host[:port]"; the port is not checked.
std::string_view hostOf(std::string_view text) {
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
    text.remove_prefix(scheme + 3);
  }
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    return close == std::string_view::npos ? std::string_view() : text.substr(1, close - 1);
  }
  return text.substr(0, text.find(':'));
}

// A name this machine alone answers to: a web page elsewhere cannot pose as it.
bool loopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  beast::error_code ec;
  const auto address = net::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

// A web page open in the operator's browser can send requests here (its own Origin, any Host
// through DNS rebinding, a form's content type without a preflight): only a loopback Host,
// no foreign Origin and, for a change, a JSON body are accepted.
std::optional<Response> refusedOrigin(const Request& request) {
  if (!loopbackHost(hostOf(toStd(request[http::field::host])))) {
    return errorResponse(http::status::forbidden,
                         "the simulator control endpoint answers only to a loopback Host");
  }
  if (const auto origin = toStd(request[http::field::origin]);
      !origin.empty() && !loopbackHost(hostOf(origin))) {
    return errorResponse(http::status::forbidden,
                         "the simulator control endpoint refuses requests from web pages");
  }
  if (request.method() == http::verb::post) {
    std::string_view type = toStd(request[http::field::content_type]);
    type = type.substr(0, type.find(';'));
    while (type.ends_with(' ')) type.remove_suffix(1);
    if (!beast::iequals(beast::string_view(type.data(), type.size()), "application/json")) {
      return errorResponse(http::status::unsupported_media_type,
                           "the control body must be sent as Content-Type: application/json");
    }
  }
  return std::nullopt;
}

}  // namespace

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
  return jsonResponse(http::status::ok, controller.state().dump(4));
}

}  // namespace server
