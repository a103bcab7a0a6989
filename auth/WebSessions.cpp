#include "auth/WebSessions.h"

#include <sodium.h>

#include <array>

namespace server {

std::string randomToken() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 2 * 32 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), 2 * bytes.size());
}

std::optional<std::string> WebSessions::create(const std::string& login, bool supervisor) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  if (sessions_.size() >= max_) sweep(now);
  if (sessions_.size() >= max_) return std::nullopt;
  std::string id = randomToken();
  sessions_[id] = WebSession{login, supervisor, randomToken(), now};
  return id;
}

std::optional<WebSession> WebSessions::touch(const std::string& id) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  if (now - it->second.lastUsed > idle_) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.lastUsed = now;
  return it->second;
}

void WebSessions::end(const std::string& id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
}

void WebSessions::sweep(Clock::time_point now) {
  std::erase_if(sessions_, [&](const auto& entry) { return now - entry.second.lastUsed > idle_; });
}

}  // namespace server
