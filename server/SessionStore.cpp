/*
 * Keeps sessions in a map from a random binary id to the time of last use and, once a login
 * succeeded, the login with its last reply. Callers see ids only as hex text, which parseId and
 * hexOf convert at the edge, and one mutex guards the map. touch renews a session on each call,
 * while sessions nobody uses any more are removed by sweep, which has to be called from outside.
 */
#include "server/SessionStore.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace server {

// The ids are random bytes already, so their first bytes serve as the hash without further mixing.
std::size_t SessionStore::IdHash::operator()(const Id& id) const noexcept {
  std::size_t hash;
  std::memcpy(&hash, id.data(), sizeof hash);
  return hash;
}

// Rejects text of the wrong length or with anything but hex digits. Both letter cases decode to
// the same id.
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
  // One character more than the digits, for the terminating null that sodium_bin2hex writes.
  char hex[2 * std::tuple_size_v<Id> + 1];
  sodium_bin2hex(hex, sizeof hex, id.data(), id.size());
  return hex;
}

SessionStore::SessionStore(Limits limits) : limits_(limits) {}

std::optional<std::string> SessionStore::create() {
  Id id;
  randombytes_buf(id.data(), id.size());
  std::lock_guard lock(mutex_);
  // Expired sessions that have not been removed yet still count towards the limit.
  if (sessions_.size() >= limits_.maxSessions) return std::nullopt;
  sessions_[id] = Session{Clock::now(), nullptr};
  return hexOf(id);
}

// Reads the session without locking, so the caller must hold mutex_. The idle time depends on
// whether the session is authorized, and a session idle for exactly that time is still valid.
bool SessionStore::expired(const Session& session, Clock::time_point now) const {
  return now - session.lastUsed > expiry(session.authorized != nullptr);
}

std::optional<std::string> SessionStore::touch(const std::string& text) {
  const auto id = parseId(text);
  if (!id) return std::nullopt;
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(*id);
  if (it == sessions_.end()) return std::nullopt;
  // An expired session is refused here even if no sweep has run since it expired.
  if (expired(it->second, now)) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.lastUsed = now;
  return it->second.authorized ? it->second.authorized->login : std::string();
}

void SessionStore::authorize(const std::string& text, const std::string& login) {
  const auto id = parseId(text);
  if (!id) return;
  std::lock_guard lock(mutex_);
  // An empty login withdraws the authorization and its last reply. find is used so that this never
  // creates a session.
  if (login.empty()) {
    if (const auto it = sessions_.find(*id); it != sessions_.end()) it->second.authorized.reset();
    return;
  }
  // The check may have waited longer than the anonymous idle time, and the sweep may have
  // taken the session meanwhile: the login brings it back, idle from now.
  Session& session = sessions_[*id];
  session.lastUsed = Clock::now();
  // A new object on each login, so the last reply of an earlier login is not carried over.
  session.authorized = std::make_unique<Authorized>(Authorized{login, {}});
}

void SessionStore::deauthorize(const std::string& id) { authorize(id, {}); }

void SessionStore::setLastReply(const std::string& text, std::string reply) {
  const auto id = parseId(text);
  if (!id) return;
  std::lock_guard lock(mutex_);
  // Without an authorization the reply is dropped, and lastReply then returns an empty text.
  if (const auto it = sessions_.find(*id); it != sessions_.end() && it->second.authorized) {
    it->second.authorized->lastReply = std::move(reply);
  }
}

std::string SessionStore::lastReply(const std::string& text) const {
  const auto id = parseId(text);
  if (!id) return {};
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(*id);
  return it == sessions_.end() || !it->second.authorized ? std::string()
                                                         : it->second.authorized->lastReply;
}

std::vector<std::string> SessionStore::sweep() {
  const auto now = Clock::now();
  std::vector<std::string> gone;
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (expired(it->second, now)) {
      gone.push_back(hexOf(it->first));
      // erase returns the next element, so the iterator advances only in the other branch.
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

std::size_t SessionStore::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// A shorter idle time of 5 minutes gives 30 seconds; 5 seconds would give half a second and is
// raised to 1, and an hour is cut to 60 seconds.
std::chrono::milliseconds SessionStore::sweepPeriod() const {
  // A tenth of the shorter idle time keeps a swept session's overstay small.
  return std::clamp<std::chrono::milliseconds>(
      std::min(limits_.anonymousIdle, limits_.authorizedIdle) / 10, std::chrono::seconds(1),
      std::chrono::seconds(60));
}

}  // namespace server
