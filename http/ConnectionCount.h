#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

// Open connections, in total and per peer address, against their caps. Thread-safe.
class ConnectionCount {
 public:
  ConnectionCount(std::size_t maxTotal, std::size_t maxPerPeer)
      : maxTotal_(maxTotal), maxPerPeer_(maxPerPeer) {}

  // Counts a new connection from the peer, or returns false when a cap is reached.
  bool open(const std::string& peer);
  void close(const std::string& peer);
  std::size_t total() const;

 private:
  const std::size_t maxTotal_;
  const std::size_t maxPerPeer_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> perPeer_;
};

}  // namespace server
