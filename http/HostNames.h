#pragma once
#include "http/HostPort.h"
#include "http/Http.h"

#include <boost/asio/ssl.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// The names a browser may reach this server by, as its Host header says. A page of another
// site whose name was made to resolve to this server's address (DNS rebinding) sends that
// site's name instead, and is not answered.
//
// Allowed: the names given (--web-host), the listen address as given and as bound, the TLS
// certificate's names (its wildcards as a browser matches them), and the loopback names
// (localhost, 127.0.0.0/8, ::1) when the server listens on loopback or on every address. A
// wildcard listen address (0.0.0.0, ::) names none of the machine's own addresses: then the
// certificate and the names given decide. Names match without regard to case or a final dot;
// addresses by value; the port is not looked at.
class HostNames {
 public:
  // tls: the listener's context, whose certificate names the server; null for plain HTTP.
  HostNames(const HostPort& listen, const net::ip::address& bound,
            std::shared_ptr<net::ssl::context> tls, const std::vector<std::string>& given);

  bool allows(std::string_view host) const;

 private:
  std::vector<std::string> names_;
  std::vector<net::ip::address> addresses_;
  bool loopback_ = false;
  std::shared_ptr<net::ssl::context> tls_;
};

// The host of a Host header's value ("name", "name:port", "[v6]", "[v6]:port"): lowercased,
// without brackets or a final dot; nothing when the value is not of that form.
std::optional<std::string> hostOfHostField(std::string_view value);

// A host name or IP address as given for --web-host (an IPv6 address with or without
// brackets), in the form hostOfHostField gives; throws std::invalid_argument with a clear text
// for anything else (a port, a path, a blank).
std::string webHostName(std::string_view text);

}  // namespace server
