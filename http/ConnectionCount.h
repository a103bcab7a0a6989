#pragma once
#include "http/Http.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

// Open connections against their caps: in total, per peer address, and per network of
// addresses (a /24 for IPv4, a /64 for IPv6), so that many addresses of one network cannot take
// every slot either. Thread-safe.
//
// At the total cap a new connection takes the place of the oldest connection that is waiting
// for a request and whose client has not logged in. So connections that never send a request,
// or idle ones, cannot keep a console out, and a console that has logged in is never closed to
// make room. A console that is not logged in and loses its idle connection this way reconnects
// on its next call.
class ConnectionCount : public std::enable_shared_from_this<ConnectionCount> {
 public:
  struct Caps {
    std::size_t total;
    std::size_t perPeer;
    // Never below perPeer: one address lies within one network.
    std::size_t perPrefix;
  };
  class Slot;

  explicit ConnectionCount(Caps caps);

  // A counted place for a connection from peer, given back when the slot is destroyed; null
  // when a cap refuses it (at the total cap: when no connection can make room). Called on a
  // ConnectionCount held by a shared_ptr, which its slots share.
  std::unique_ptr<Slot> open(const net::ip::address& peer);
  std::size_t total() const;

 private:
  void uncount(Slot& slot);  // under mutex_

  const Caps caps_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> perPeer_;
  std::unordered_map<std::string, std::size_t> perPrefix_;
  // Connections whose client has not logged in, oldest first: those that may make room.
  std::list<Slot*> untrusted_;
};

// One counted connection, owned by that connection.
class ConnectionCount::Slot {
 public:
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

  // How its connection is closed to make room; may be called from any thread. Set before the
  // connection first waits for a request.
  void whenEvicted(std::function<void()> close) { close_ = std::move(close); }
  // Waiting for a request or reading one; only then may it be closed to make room, never
  // while its answer is being made or sent.
  void waiting(bool yes) { waiting_.store(yes, std::memory_order_release); }
  // Its client has logged in: it keeps its place.
  void trust();
  bool trusted() const { return trusted_; }

 private:
  friend class ConnectionCount;
  Slot(std::shared_ptr<ConnectionCount> owner, std::string peer, std::string prefix)
      : owner_(std::move(owner)), peer_(std::move(peer)), prefix_(std::move(prefix)) {}

  const std::shared_ptr<ConnectionCount> owner_;
  const std::string peer_;    // the address's bytes
  const std::string prefix_;  // its network's bytes
  std::function<void()> close_;
  std::atomic<bool> waiting_{false};
  bool trusted_ = false;  // written under the owner's mutex, by its own connection only
  bool counted_ = true;   // under the owner's mutex; false once evicted
  std::list<Slot*>::iterator untrusted_;  // its place in the owner's list while untrusted
};

}  // namespace server
