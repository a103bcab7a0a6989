/*
 * Recognises a binary PROXY header in the first bytes of a connection and takes the client's
 * address from it. readProxyHeader keeps nothing between calls: on NeedMore the caller passes the
 * same bytes again with more after them. It tests the signature, then the fixed 16 bytes, then the
 * whole length, and reads no field before its bytes are present.
 */
#include "http/ProxyProtocol.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace server {
namespace {

namespace ip = boost::asio::ip;

// The length is given explicitly because the signature holds a NUL, at which a plain C string
// would end.
constexpr std::string_view kSignature{"\r\n\r\n\0\r\nQUIT\n", kProxySignatureLength};
constexpr std::string_view kVersion1{"PROXY ", 6};

// Plain char may be signed; without the cast a byte such as 0xC0 could turn negative and spoil the
// shifts.
unsigned byteAt(std::string_view data, std::size_t i) {
  return static_cast<unsigned char>(data[i]);
}

// Network byte order, high byte first: 0x1F 0x90 gives 8080. The header's length field is read the
// same way.
unsigned short portAt(std::string_view data, std::size_t i) {
  return static_cast<unsigned short>(byteAt(data, i) << 8 | byteAt(data, i + 1));
}

// Whether data, as far as it goes, agrees with the start of text.
bool startsLike(std::string_view data, std::string_view text) {
  const std::size_t n = std::min(data.size(), text.size());
  return data.substr(0, n) == text.substr(0, n);
}

ProxyHeader state(ProxyHeader::State s) { return ProxyHeader{s, 0, std::nullopt}; }

}  // namespace

ProxyHeader readProxyHeader(std::string_view data) {
  using State = ProxyHeader::State;
  if (data.empty()) return state(State::NeedMore);
  // A short read is judged by what it can still become: "P" waits, as it may grow into "PROXY ",
  // while "PO" is already Absent. A complete "PROXY " is Invalid.
  if (!startsLike(data, kSignature)) {
    return state(startsLike(data, kVersion1)
                     ? (data.size() < kVersion1.size() ? State::NeedMore : State::Invalid)
                     : State::Absent);
  }
  if (data.size() < kProxyHeaderMinLength) return state(State::NeedMore);

  const unsigned versionCommand = byteAt(data, 12);
  const unsigned familyTransport = byteAt(data, 13);
  const std::size_t length = kProxyHeaderMinLength + portAt(data, 14);
  const unsigned command = versionCommand & 0x0F;
  // An oversized length is refused here, from the first 16 bytes, before the reader is asked to
  // wait for the rest.
  if ((versionCommand >> 4) != 2 || command > 1 || length > kProxyHeaderMaxLength) {
    return state(State::Invalid);
  }
  if (data.size() < length) return ProxyHeader{State::NeedMore, length, std::nullopt};

  ProxyHeader header{State::Done, length, std::nullopt};
  if (command == 0) return header;  // LOCAL: the balancer's own connection

  const unsigned family = familyTransport >> 4;
  const unsigned transport = familyTransport & 0x0F;
  const std::size_t body = kProxyHeaderMinLength;
  if (family == 1 && transport == 1) {
    // IPv4 takes 12 bytes: two 4-byte addresses, source first, then two 2-byte ports, so the
    // source port is at offset 8.
    if (length < body + 12) return state(State::Invalid);
    ip::address_v4::bytes_type bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<unsigned char>(data[body + i]);
    header.source.emplace(ip::address_v4(bytes), portAt(data, body + 8));
  } else if (family == 2 && transport == 1) {
    // IPv6 takes 36 bytes: two 16-byte addresses and two ports, with the source port at offset 32.
    if (length < body + 36) return state(State::Invalid);
    ip::address_v6::bytes_type bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<unsigned char>(data[body + i]);
    ip::address_v6 address(bytes);
    // A client of a dual-stack balancer may come as an IPv4-mapped address: it is that IPv4
    // client, and per-address rules must see it as such.
    if (address.is_v4_mapped()) {
      header.source.emplace(ip::make_address_v4(ip::v4_mapped, address), portAt(data, body + 32));
    } else {
      header.source.emplace(address, portAt(data, body + 32));
    }
  } else if (family == 1 || family == 2) {
    return state(State::Invalid);  // a datagram client is not ours
  }
  // Other families arrive here with source empty, and length still tells how many bytes to skip.
  return header;
}

}  // namespace server
