#pragma once
// The PROXY protocol, version 2, as a balancer (HAProxy's send-proxy-v2) puts it before the
// first byte of a connection: the client's own address, which the server would otherwise never
// see. Only the binary version 2 is taken; the text version 1 and anything malformed is not.
#include "common/Asio.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace server {

struct ProxyHeader {
  enum class State {
    NeedMore,  // the bytes so far may still become a header
    Done,      // a whole header: length and source are set
    Absent,    // the connection does not start with a PROXY header of either version
    Invalid,   // a PROXY header that cannot be taken (version 1, bad version or length)
  };
  State state = State::NeedMore;
  // Bytes the header takes at the start of the connection; with NeedMore, the whole header's
  // length once its first 16 bytes are in (0 before), so a reader can ask for exactly that.
  std::size_t length = 0;
  // The client's address and port; empty for a balancer's own connection (LOCAL, such as a
  // health check) and for an address family other than IPv4 and IPv6, where the
  // connection's own peer stands.
  std::optional<boost::asio::ip::tcp::endpoint> source;
};

// The signature's 12 bytes; a header is at least 16 bytes.
inline constexpr std::size_t kProxySignatureLength = 12;
inline constexpr std::size_t kProxyHeaderMinLength = 16;
// TLVs after the addresses are skipped; a balancer sends a few dozen bytes of them. Longer
// headers are refused, so a header can never hold a connection's buffer.
inline constexpr std::size_t kProxyHeaderMaxLength = 16 + 536;

// Reads a header at the start of data, which holds the connection's first bytes.
ProxyHeader readProxyHeader(std::string_view data);

}  // namespace server
