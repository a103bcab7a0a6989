#include "http/ConnectionCount.h"

#include <algorithm>

namespace server {
namespace {

// The address's bytes, an IPv4 address mapped into IPv6 as the IPv4 one: a dual-stack
// listener sees IPv4 clients that way.
std::string peerKey(const net::ip::address& peer) {
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
    const auto bytes = net::ip::make_address_v4(net::ip::v4_mapped, peer.to_v6()).to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  if (peer.is_v4()) {
    const auto bytes = peer.to_v4().to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  const auto bytes = peer.to_v6().to_bytes();
  return {bytes.begin(), bytes.end()};
}

// The network a site's addresses share: the first 3 bytes of IPv4 (/24), 8 of IPv6 (/64).
// The lengths differ, so the two kinds never meet under one key.
std::string prefixKey(const std::string& peer) { return peer.substr(0, peer.size() == 4 ? 3 : 8); }

}  // namespace

ConnectionCount::ConnectionCount(Caps caps) : caps_(caps) {}

std::unique_ptr<ConnectionCount::Slot> ConnectionCount::open(const net::ip::address& peer) {
  std::string peerBytes = peerKey(peer);
  std::string prefixBytes = prefixKey(peerBytes);
  std::function<void()> evict;
  std::unique_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    const auto peerCount = perPeer_.find(peerBytes);
    if (peerCount != perPeer_.end() && peerCount->second >= caps_.perPeer) return nullptr;
    const auto prefixCount = perPrefix_.find(prefixBytes);
    if (prefixCount != perPrefix_.end() &&
        prefixCount->second >= std::max(caps_.perPrefix, caps_.perPeer)) {
      return nullptr;
    }
    if (total_ >= caps_.total) {
      const auto victim = std::find_if(untrusted_.begin(), untrusted_.end(), [](Slot* s) {
        return s->waiting_.load(std::memory_order_acquire);
      });
      if (victim == untrusted_.end()) return nullptr;
      evict = (*victim)->close_;
      uncount(**victim);
    }
    slot.reset(new Slot(shared_from_this(), std::move(peerBytes), std::move(prefixBytes)));
    ++perPeer_[slot->peer_];
    ++perPrefix_[slot->prefix_];
    ++total_;
    slot->untrusted_ = untrusted_.insert(untrusted_.end(), slot.get());
  }
  // Outside the lock: it only hands the closing to the victim's own thread.
  if (evict) evict();
  return slot;
}

void ConnectionCount::uncount(Slot& slot) {
  if (!slot.counted_) return;
  slot.counted_ = false;
  --total_;
  if (--perPeer_[slot.peer_] == 0) perPeer_.erase(slot.peer_);
  if (--perPrefix_[slot.prefix_] == 0) perPrefix_.erase(slot.prefix_);
  if (!slot.trusted_) untrusted_.erase(slot.untrusted_);
}

std::size_t ConnectionCount::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

ConnectionCount::Slot::~Slot() {
  std::lock_guard lock(owner_->mutex_);
  owner_->uncount(*this);
}

void ConnectionCount::Slot::trust() {
  std::lock_guard lock(owner_->mutex_);
  if (trusted_) return;
  if (counted_) owner_->untrusted_.erase(untrusted_);
  trusted_ = true;
}

}  // namespace server
