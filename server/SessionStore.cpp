#include "server/SessionStore.h"

#include <sodium.h>

namespace server {

SessionStore::SessionStore(std::chrono::milliseconds expiry) : expiry_(expiry) {}

std::string SessionStore::create() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  std::lock_guard lock(mutex_);
  sessions_[hex] = Session{{}, {}, Clock::now()};
  return hex;
}

std::optional<std::string> SessionStore::touch(const std::string& id) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  if (now - it->second.lastUsed > expiry_) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.lastUsed = now;
  return it->second.login;
}

void SessionStore::authorize(const std::string& id, const std::string& login) {
  std::lock_guard lock(mutex_);
  if (const auto it = sessions_.find(id); it != sessions_.end()) it->second.login = login;
}

void SessionStore::deauthorize(const std::string& id) { authorize(id, {}); }

void SessionStore::setLastReply(const std::string& id, std::string reply) {
  std::lock_guard lock(mutex_);
  if (const auto it = sessions_.find(id); it != sessions_.end()) {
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
  std::vector<std::string> expired;
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second.lastUsed > expiry_) {
      expired.push_back(it->first);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

}  // namespace server
