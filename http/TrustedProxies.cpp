/*
 * Keeps a list of proxy addresses and networks and tells whether a peer belongs to it. add parses
 * one entry into the IPv4 or the IPv6 list, and contains searches the list of the peer's family.
 * Both pass addresses through unmapped first, so an IPv4-mapped address and its plain form match
 * the same entries.
 */
#include "http/TrustedProxies.h"

#include <stdexcept>

namespace server {
namespace {

namespace ip = boost::asio::ip;

// An IPv4 client through an IPv6 socket comes as ::ffff:a.b.c.d; it is that IPv4 address.
ip::address unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

void TrustedProxies::add(std::string_view text) {
  const std::string whole(text);
  const auto slash = whole.find('/');
  boost::system::error_code ec;
  const ip::address address = ip::make_address(whole.substr(0, slash), ec);
  if (ec) {
    throw std::invalid_argument("trusted proxy '" + whole +
                                "' is not an address or ADDRESS/PREFIX (such as 10.0.0.5 or "
                                "10.0.0.0/24)");
  }
  const ip::address plain = unmapped(address);
  const unsigned fullLength = plain.is_v4() ? 32 : 128;
  unsigned short length = static_cast<unsigned short>(fullLength);
  if (slash != std::string::npos) {
    const std::string digits = whole.substr(slash + 1);
    // At most three digits keep std::stoul within range, and the digit test rules out signs and
    // spaces, which it would otherwise accept.
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(digits) > fullLength) {
      throw std::invalid_argument("trusted proxy '" + whole + "': the prefix must be 0 to " +
                                  std::to_string(fullLength));
    }
    length = static_cast<unsigned short>(std::stoul(digits));
  }
  if (plain.is_v4()) {
    v4_.push_back(ip::make_network_v4(plain.to_v4(), length).canonical());
  } else {
    v6_.push_back(ip::make_network_v6(plain.to_v6(), length).canonical());
  }
}

bool TrustedProxies::contains(const ip::address& address) const {
  const ip::address plain = unmapped(address);
  if (plain.is_v4()) {
    for (const auto& network : v4_) {
      const auto own = ip::make_network_v4(plain.to_v4(), network.prefix_length()).canonical();
      if (own == network) return true;
    }
  } else {
    for (const auto& network : v6_) {
      const auto own = ip::make_network_v6(plain.to_v6(), network.prefix_length()).canonical();
      if (own == network) return true;
    }
  }
  return false;
}

// IPv4 entries come first, then IPv6, each in the order added and in canonical form, not as typed.
std::vector<std::string> TrustedProxies::shown() const {
  std::vector<std::string> out;
  for (const auto& network : v4_) out.push_back(network.to_string());
  for (const auto& network : v6_) out.push_back(network.to_string());
  return out;
}

}  // namespace server
