#pragma once
#include <chrono>
#include <cstddef>

namespace server {

// Limits on every HTTP connection. These are the server's tunables; each says why it is
// what it is.
struct HttpLimits {
  // A console's request line and headers are a few hundred bytes.
  std::size_t headerLimit = 8 * 1024;
  // The largest write body is well under 200 bytes; 1 MiB leaves room for hand-made calls.
  std::size_t bodyLimit = 1024 * 1024;
  // Time to receive a whole request once its first byte has arrived, and to send an answer.
  std::chrono::milliseconds readTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(10);
  // A console polls every 4 s; one that stopped monitoring is closed after this and
  // reconnects transparently on its next call.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
  // A new connection's first request (over TLS, with the handshake) must be in within this,
  // and never later than the idle timeout: a console sends it at once, and one that sends
  // nothing must not hold its slot for the idle timeout. As long as a trickled request gets.
  std::chrono::milliseconds firstRequestTimeout = std::chrono::seconds(10);
  // Open connections beyond this are closed at once, unless one waiting for a request of a
  // client not logged in makes room. Each costs a file descriptor and a few KB, never a
  // thread. Lowered at start to what the descriptor limit allows.
  std::size_t maxConnections = 16000;
  // Connections from one peer address: a site's consoles each have their own; one address
  // must not take every slot. Load tests from 127.0.0.1 raise it.
  std::size_t maxConnectionsPerPeer = 256;
  // Connections from one /24 (IPv4) or /64 (IPv6) network, where one party may hold many
  // addresses; a site's network of consoles stays well below it. Never below the per-peer cap.
  std::size_t maxConnectionsPerPrefix = 1024;
};

}  // namespace server
