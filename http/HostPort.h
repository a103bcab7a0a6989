#pragma once
#include <string>
#include <string_view>

namespace server {

// An address to listen on. The port 0 asks for an ephemeral port.
struct HostPort {
  std::string host;
  unsigned short port = 0;
};

// Parses "HOST:PORT" or "[IPv6]:PORT"; throws std::invalid_argument with a clear text.
HostPort parseHostPort(std::string_view text);

// "HOST:PORT", with brackets around an IPv6 address.
std::string toString(const HostPort& address);

}  // namespace server
