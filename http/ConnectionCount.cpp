#include "http/ConnectionCount.h"

namespace server {

bool ConnectionCount::open(const std::string& peer) {
  std::lock_guard lock(mutex_);
  if (total_ >= maxTotal_) return false;
  auto& count = perPeer_[peer];
  if (count >= maxPerPeer_) {
    if (count == 0) perPeer_.erase(peer);
    return false;
  }
  ++count;
  ++total_;
  return true;
}

void ConnectionCount::close(const std::string& peer) {
  std::lock_guard lock(mutex_);
  const auto it = perPeer_.find(peer);
  if (it == perPeer_.end()) return;
  --total_;
  if (--it->second == 0) perPeer_.erase(it);
}

std::size_t ConnectionCount::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace server
