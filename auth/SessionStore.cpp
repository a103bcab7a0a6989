#include "auth/SessionStore.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace server {

std::size_t SessionStore::IdHash::operator()(const Id& id) const noexcept {
  std::size_t hash;
  std::memcpy(&hash, id.data(), sizeof hash);
  return hash;
}

std::optional<SessionStore::Id> SessionStore::parseId(const std::string& text) {
  Id id;
  std::size_t length = 0;
  if (text.size() != 2 * id.size() ||
      sodium_hex2bin(id.data(), id.size(), text.data(), text.size(), nullptr, &length, nullptr) !=
          0 ||
      length != id.size()) {
    return std::nullopt;
  }
  return id;
}

std::string SessionStore::hexOf(const Id& id) {
  char hex[2 * std::tuple_size_v<Id> + 1];
  sodium_bin2hex(hex, sizeof hex, id.data(), id.size());
  return hex;
}

SessionStore::SessionStore(Limits limits) : limits_(limits) {}

SessionStore::Shard& SessionStore::shardOf(const Id& id) const {
  // The last byte: the first ones pick the bucket inside the shard.
  return shards_[id.back() % shards_.size()];
}

void SessionStore::erase(Shard& shard, std::unordered_map<Id, Session, IdHash>::iterator it) {
  shard.sessions.erase(it);
  count_.fetch_sub(1, std::memory_order_relaxed);
}

std::optional<std::string> SessionStore::create() {
  // A place under the cap first, so that concurrent creations never pass it.
  std::size_t count = count_.load(std::memory_order_relaxed);
  do {
    if (count >= limits_.maxSessions) return std::nullopt;
  } while (!count_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
  Id id;
  randombytes_buf(id.data(), id.size());
  Shard& shard = shardOf(id);
  std::lock_guard lock(shard.mutex);
  shard.sessions[id] = Session{Clock::now(), nullptr};
  return hexOf(id);
}

bool SessionStore::expired(const Session& session, Clock::time_point now) const {
  return now - session.lastUsed > expiry(session.authorized != nullptr);
}

std::optional<std::string> SessionStore::touch(const std::string& text) {
  const auto id = parseId(text);
  if (!id) return std::nullopt;
  const auto now = Clock::now();
  Shard& shard = shardOf(*id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.sessions.find(*id);
  if (it == shard.sessions.end()) return std::nullopt;
  if (expired(it->second, now)) {
    erase(shard, it);
    return std::nullopt;
  }
  it->second.lastUsed = now;
  return it->second.authorized ? it->second.authorized->login : std::string();
}

void SessionStore::authorize(const std::string& text, const std::string& login) {
  const auto id = parseId(text);
  if (!id) return;
  Shard& shard = shardOf(*id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.sessions.find(*id);
  if (login.empty()) {
    if (it != shard.sessions.end()) it->second.authorized.reset();
    return;
  }
  // The check may have waited longer than the anonymous idle time, and the sweep may have
  // taken the session meanwhile: the login brings it back, idle from now.
  if (it == shard.sessions.end()) count_.fetch_add(1, std::memory_order_relaxed);
  Session& session = shard.sessions[*id];
  session.lastUsed = Clock::now();
  session.authorized = std::make_unique<Authorized>(Authorized{login, {}});
}

void SessionStore::deauthorize(const std::string& id) { authorize(id, {}); }

void SessionStore::setLastReply(const std::string& text, std::string reply) {
  const auto id = parseId(text);
  if (!id) return;
  Shard& shard = shardOf(*id);
  std::lock_guard lock(shard.mutex);
  if (const auto it = shard.sessions.find(*id);
      it != shard.sessions.end() && it->second.authorized) {
    it->second.authorized->lastReply = std::move(reply);
  }
}

std::string SessionStore::lastReply(const std::string& text) const {
  const auto id = parseId(text);
  if (!id) return {};
  const Shard& shard = shardOf(*id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.sessions.find(*id);
  return it == shard.sessions.end() || !it->second.authorized ? std::string()
                                                              : it->second.authorized->lastReply;
}

std::vector<std::string> SessionStore::sweep() {
  const auto now = Clock::now();
  std::vector<std::string> gone;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (auto it = shard.sessions.begin(); it != shard.sessions.end();) {
      if (expired(it->second, now)) {
        gone.push_back(hexOf(it->first));
        it = shard.sessions.erase(it);
        count_.fetch_sub(1, std::memory_order_relaxed);
      } else {
        ++it;
      }
    }
  }
  return gone;
}

std::size_t SessionStore::size() const { return count_.load(std::memory_order_relaxed); }

std::chrono::milliseconds SessionStore::sweepPeriod() const {
  // A tenth of the shorter idle time keeps a swept session's overstay small.
  return std::clamp<std::chrono::milliseconds>(
      std::min(limits_.anonymousIdle, limits_.authorizedIdle) / 10, std::chrono::seconds(1),
      std::chrono::seconds(60));
}

}  // namespace server
