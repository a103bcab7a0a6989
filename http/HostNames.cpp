/*
 * Decides whether a Host header names this server. The constructor sorts the configured and bound
 * names into addresses and plain names, and allows() brings each header into the same form before
 * comparing. Both paths go through hostOfHostField() for names, so the lists and the header agree
 * on case and final dot. The TLS certificate is asked last, when the lists do not match.
 */
#include "http/HostNames.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace server {
namespace {

std::optional<net::ip::address> addressOf(const std::string& text) {
  beast::error_code ec;
  const auto address = net::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return address;
}

// A name of letters, digits, '-', '_' and '.', as DNS names and their punycode are.
bool plainName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> hostOfHostField(std::string_view value) {
  std::string_view host;
  std::string_view port;
  // "[::1]:8080" gives host "::1" and port "8080". After the bracket only a colon or the end may
  // follow.
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = value.substr(1, close - 1);
    const auto rest = value.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    port = rest.empty() ? rest : rest.substr(1);
    beast::error_code ec;
    net::ip::make_address_v6(std::string(host), ec);
    if (ec) return std::nullopt;
  } else {
    // The first colon ends the name, so a bare "::1" leaves an empty host and is refused.
    // "Example.com.:443" gives "example.com"; the dot must go before the check for an empty name.
    const auto colon = value.find(':');
    host = value.substr(0, colon);
    if (colon != std::string_view::npos) port = value.substr(colon + 1);
    if (host.ends_with('.')) host.remove_suffix(1);
    if (!plainName(host)) return std::nullopt;
  }
  // An empty port passes, so "name:" is accepted like "name".
  if (!std::all_of(port.begin(), port.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return lowercase(host);
}

std::string webHostName(std::string_view text) {
  const auto bad = [&] {
    return std::invalid_argument(
        "--web-host needs a host name or IP address without a port, got '" + std::string(text) +
        "'");
  };
  std::string unbracketed(text);
  if (text.starts_with('[') && text.ends_with(']')) {
    unbracketed = std::string(text.substr(1, text.size() - 2));
  }
  // An IPv6 address, which has colons of its own.
  if (unbracketed.find(':') != std::string::npos) {
    beast::error_code ec;
    const auto address = net::ip::make_address_v6(unbracketed, ec);
    if (ec) throw bad();
    // Written in the library's standard form, without brackets.
    return address.to_string();
  }
  // Brackets were removed but no colon was inside, as in "[example.com]": brackets are for IPv6
  // only.
  if (unbracketed.size() != text.size()) throw bad();
  const auto host = hostOfHostField(text);
  if (!host) throw bad();
  return *host;
}

HostNames::HostNames(const HostPort& listen, const net::ip::address& bound,
                     std::shared_ptr<net::ssl::context> tls, const std::vector<std::string>& given)
    : tls_(std::move(tls)) {
  for (const auto& text : given) {
    const std::string name = webHostName(text);
    if (const auto address = addressOf(name)) {
      addresses_.push_back(*address);
    } else {
      names_.push_back(name);
    }
  }
  // An address literal is left out here because bound already stands for it; only a name such as
  // "localhost" adds something.
  if (!addressOf(listen.host)) {
    if (auto name = hostOfHostField(listen.host)) names_.push_back(std::move(*name));
  }
  if (bound.is_unspecified() || bound.is_loopback()) loopback_ = true;
  // A wildcard address is not itself a name to reach the server by, so it only turns on the
  // loopback names above.
  if (!bound.is_unspecified()) addresses_.push_back(bound);
}

bool HostNames::allows(std::string_view value) const {
  const auto host = hostOfHostField(value);
  if (!host) return false;
  // Borrowed from the context, so it is not freed here. Null without TLS or without a certificate,
  // and then only the lists count.
  X509* certificate = tls_ ? SSL_CTX_get0_certificate(tls_->native_handle()) : nullptr;
  // An address is settled within this branch and never compared with names, wildcards included.
  if (const auto address = addressOf(*host)) {
    if (loopback_ && address->is_loopback()) return true;
    if (std::find(addresses_.begin(), addresses_.end(), *address) != addresses_.end()) return true;
    return certificate && X509_check_ip_asc(certificate, host->c_str(), 0) == 1;
  }
  if (loopback_ && *host == "localhost") return true;
  if (std::find(names_.begin(), names_.end(), *host) != names_.end()) return true;
  // The flag lets "*.example.com" match but not "w*.example.com". Errors give a negative result,
  // so only 1 allows.
  return certificate && X509_check_host(certificate, host->data(), host->size(),
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

}  // namespace server
