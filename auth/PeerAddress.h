#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace server {

// A client's address, and the prefix it is counted in together with its neighbours: its /24
// for IPv4, its /64 for IPv6. One client may well hold a whole /64 (and often a few IPv4
// addresses of one /24), so a bound per address alone would not bound it.
struct PeerAddress {
  // IPv4 as IPv4-mapped IPv6, so that both families share one key.
  using Bytes = std::array<unsigned char, 16>;

  Bytes address{};
  Bytes prefix{};  // the address with its host part cleared: /24 or /64

  // The text of a socket's address; a scope ("%eth0") is left out. Throws
  // std::invalid_argument for a text that is no IP address.
  static PeerAddress parse(std::string_view text);

  // "192.0.2.0/24" or "2001:db8:1:2::/64".
  std::string prefixText() const;
};

// The prefix of an address text, as PeerAddress::prefixText.
std::string prefixOf(std::string_view address);

// A keyed hash of addresses: a client picks its IPv6 addresses freely, and must not be able
// to pick ones that all fall into one bucket. Each instance has a random key.
class AddressHash {
 public:
  AddressHash();
  std::size_t operator()(const PeerAddress::Bytes& bytes) const noexcept;

 private:
  std::array<unsigned char, 16> key_{};
};

}  // namespace server
