#pragma once
#include "http/Http.h"

#include <boost/asio/ssl.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace server {

// The listener's TLS: TLS 1.2 with forward-secret AEAD suites only (ECDHE with AES-GCM or
// ChaCha20-Poly1305) and TLS 1.3 with OpenSSL's, no renegotiation, no compression. Throws
// std::runtime_error naming the file at fault, and refuses a key file that others may read,
// that a group may write, or that a group other than root's or the service's (the server's
// own, or kaldora) may read.
std::shared_ptr<net::ssl::context> makeServerTlsContext(const std::filesystem::path& certificate,
                                                        const std::filesystem::path& key);

// Says a failed handshake on stderr once per peer address: a plain-HTTP client retrying every
// few seconds would otherwise fill the log.
class HandshakeFailureLog {
 public:
  explicit HandshakeFailureLog(std::size_t remembered = 4096) : remembered_(remembered) {}
  // True when this peer's failure was written (its first since the log was last emptied).
  bool note(const std::string& peer, const std::string& reason);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> peers_;
  const std::size_t remembered_;
};

}  // namespace server
