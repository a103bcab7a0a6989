/*
 * Parses the text of an IP address into sixteen bytes, the same layout for both families, and
 * clears its host part to get the prefix. prefixText() and prefixOf() turn that prefix back into
 * text, and AddressHash hashes such byte arrays under its own key.
 */
#include "auth/PeerAddress.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace server {
namespace {

constexpr std::size_t kIpv4At = 12;  // where an IPv4-mapped address keeps its four bytes
constexpr std::array<unsigned char, kIpv4At> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                              0, 0, 0, 0, 0xff, 0xff};

bool isIpv4(const PeerAddress::Bytes& bytes) {
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin());
}

}  // namespace

PeerAddress PeerAddress::parse(std::string_view text) {
  // Without a '%', find() gives npos and substr() keeps the whole text.
  const std::string plain(text.substr(0, text.find('%')));
  PeerAddress peer;
  in_addr v4{};
  if (::inet_pton(AF_INET, plain.c_str(), &v4) == 1) {
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), peer.address.begin());
    // inet_pton leaves the four bytes in network order, so they are copied as they are, first
    // octet first.
    std::memcpy(peer.address.data() + kIpv4At, &v4, sizeof v4);
  } else if (::inet_pton(AF_INET6, plain.c_str(), peer.address.data()) != 1) {
    throw std::invalid_argument("not an IP address: '" + plain.substr(0, 64) + "'");
  }
  peer.prefix = peer.address;
  // IPv4 (also when mapped): the last byte goes; IPv6: the last eight.
  const std::size_t hostFrom = isIpv4(peer.address) ? 15 : 8;
  std::fill(peer.prefix.begin() + static_cast<std::ptrdiff_t>(hostFrom), peer.prefix.end(), 0);
  return peer;
}

std::string PeerAddress::prefixText() const {
  char text[INET6_ADDRSTRLEN] = {};
  // Clearing byte 15 leaves the mapped marker in bytes 0 to 11, so the prefix still shows its
  // family.
  if (isIpv4(prefix)) {
    ::inet_ntop(AF_INET, prefix.data() + kIpv4At, text, sizeof text);
    return std::string(text) + "/24";
  }
  ::inet_ntop(AF_INET6, prefix.data(), text, sizeof text);
  return std::string(text) + "/64";
}

std::string prefixOf(std::string_view address) { return PeerAddress::parse(address).prefixText(); }

AddressHash::AddressHash() { crypto_shorthash_keygen(key_.data()); }

std::size_t AddressHash::operator()(const PeerAddress::Bytes& bytes) const noexcept {
  static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t));
  static_assert(crypto_shorthash_KEYBYTES == std::tuple_size_v<decltype(key_)>);
  std::uint64_t hash = 0;
  crypto_shorthash(reinterpret_cast<unsigned char*>(&hash), bytes.data(), bytes.size(),
                   key_.data());
  return static_cast<std::size_t>(hash);
}

}  // namespace server
