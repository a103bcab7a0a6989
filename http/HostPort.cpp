/*
 * Converts listen addresses between text and HostPort, taking IPv6 brackets off when parsing and
 * putting them back when printing.
 */
#include "http/HostPort.h"

#include <charconv>
#include <stdexcept>

namespace server {

HostPort parseHostPort(std::string_view text) {
  // The last colon separates the port, since an IPv6 host has its own: "[::1]:8080" gives "::1"
  // and 8080.
  const auto colon = text.rfind(':');
  const auto bad = [&] {
    return std::invalid_argument("address must be HOST:PORT, got '" + std::string(text) + "'");
  };
  if (colon == std::string_view::npos || colon == 0) throw bad();
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') throw bad();
    host = host.substr(1, host.size() - 2);
  }
  const std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // Checked before the narrowing cast, which would turn 65536 into 0. An empty port or trailing
  // characters fail too.
  if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535) {
    throw bad();
  }
  return {std::string(host), static_cast<unsigned short>(port)};
}

std::string toString(const HostPort& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace server
