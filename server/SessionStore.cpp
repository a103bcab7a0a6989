#include "server/SessionStore.h"

#include <sodium.h>

#include <algorithm>

namespace server {

SessionStore::SessionStore(Limits limits) : limits_(limits) {}

std::optional<std::string> SessionStore::create() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  std::lock_guard lock(mutex_);
  if (sessions_.size() >= limits_.maxSessions) return std::nullopt;
  sessions_[hex] = Session{{}, {}, Clock::now()};
  return hex;
}

bool SessionStore::expired(const Session& session, Clock::time_point now) const {
  return now - session.lastUsed > expiry(!session.login.empty());
}

std::optional<std::string> SessionStore::touch(const std::string& id) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  if (expired(it->second, now)) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.lastUsed = now;
  return it->second.login;
}

void SessionStore::authorize(const std::string& id, const std::string& login) {
  std::lock_guard lock(mutex_);
  if (const auto it = sessions_.find(id); it != sessions_.end()) {
    it->second.login = login;
    if (login.empty()) std::string().swap(it->second.lastReply);
  }
}

void SessionStore::deauthorize(const std::string& id) { authorize(id, {}); }

void SessionStore::setLastReply(const std::string& id, std::string reply) {
  std::lock_guard lock(mutex_);
  if (const auto it = sessions_.find(id); it != sessions_.end() && !it->second.login.empty()) {
    it->second.lastReply = std::move(reply);
  }
}

std::string SessionStore::lastReply(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? std::string() : it->second.lastReply;
}

std::vector<std::string> SessionStore::sweep() {
  const auto now = Clock::now();
  std::vector<std::string> gone;
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (expired(it->second, now)) {
      gone.push_back(it->first);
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

std::chrono::milliseconds SessionStore::sweepPeriod() const {
  // A tenth of the shorter idle time keeps a swept session's overstay small.
  return std::clamp<std::chrono::milliseconds>(
      std::min(limits_.anonymousIdle, limits_.authorizedIdle) / 10, std::chrono::seconds(1),
      std::chrono::seconds(60));
}

}  // namespace server
