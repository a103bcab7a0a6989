/*
 * Decides whether an HTTP request may reach endpoints meant for this machine alone, and decodes
 * percent-encoded paths. refusedOrigin cuts the host out of the Host and Origin headers with
 * hostOf, lets loopbackHost judge it, then checks the body's type; the first failed test becomes
 * the answer. percentDecoded stands apart from these, and nothing here keeps state between calls.
 */
#include "http/LoopbackGuard.h"

#include <stdexcept>

namespace server {
namespace {

// The host of "host[:port]", "[v6]:port" or "scheme://host[:port]"; the port is not checked.
std::string_view hostOf(std::string_view text) {
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
    text.remove_prefix(scheme + 3);
  }
  // An IPv6 address has colons of its own, so the brackets bound it: "[::1]:80" gives "::1". An
  // unclosed bracket gives an empty host, which loopbackHost turns down.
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
  // Only literal addresses parse, with no DNS lookup; any other name, or an empty one, sets ec and
  // counts as not loopback.
  const auto address = net::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

}  // namespace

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
    // Both digits must lie inside the text: "%41" passes, since index 2 is below size 3, while
    // "%4" throws.
    if (i + 2 >= text.size()) throw std::invalid_argument("bad percent-encoding in the path");
    out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
    i += 2;
  }
  return out;
}

// Only a loopback Host, no foreign Origin and, for a change, a JSON body are accepted.
std::optional<Response> refusedOrigin(const Request& request) {
  if (!loopbackHost(hostOf(toStd(request[http::field::host])))) {
    return errorResponse(http::status::forbidden,
                         "the simulator's endpoints answer only to a loopback Host");
  }
  // A request without an Origin passes this test; an Origin of "null" does not, being neither
  // localhost nor an address.
  if (const auto origin = toStd(request[http::field::origin]);
      !origin.empty() && !loopbackHost(hostOf(origin))) {
    return errorResponse(http::status::forbidden,
                         "the simulator's endpoints refuse requests from web pages");
  }
  if (request.method() == http::verb::post || request.method() == http::verb::put) {
    std::string_view type = toStd(request[http::field::content_type]);
    // Parameters are dropped before comparing, so "application/json ; charset=utf-8" still counts
    // as JSON.
    type = type.substr(0, type.find(';'));
    while (type.ends_with(' ')) type.remove_suffix(1);
    if (!beast::iequals(beast::string_view(type.data(), type.size()), "application/json")) {
      return errorResponse(http::status::unsupported_media_type,
                           "the body must be sent as Content-Type: application/json");
    }
  }
  return std::nullopt;
}

}  // namespace server
