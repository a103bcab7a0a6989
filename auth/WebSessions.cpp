#include "auth/WebSessions.h"

#include <sodium.h>

#include <algorithm>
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
  if (const auto held = byLogin_.find(login);
      held != byLogin_.end() && held->second.size() >= perLogin_) {
    const auto oldest = std::ranges::min_element(held->second, {}, [&](const std::string& id) {
      return sessions_.find(id)->second.lastUsed;
    });
    erase(sessions_.find(*oldest));
  }
  if (sessions_.size() >= max_) sweep(now);
  if (sessions_.size() >= max_) return std::nullopt;
  std::string id = randomToken();
  sessions_[id] = WebSession{login, supervisor, randomToken(), now};
  byLogin_[login].insert(id);
  return id;
}

std::optional<WebSession> WebSessions::touch(const std::string& id) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  if (now - it->second.lastUsed > idle_) {
    erase(it);
    return std::nullopt;
  }
  it->second.lastUsed = now;
  return it->second;
}

void WebSessions::end(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (const auto it = sessions_.find(id); it != sessions_.end()) erase(it);
}

void WebSessions::erase(Sessions::iterator it) {
  const auto held = byLogin_.find(it->second.login);
  held->second.erase(it->first);
  if (held->second.empty()) byLogin_.erase(held);
  sessions_.erase(it);
}

void WebSessions::sweep(Clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const auto next = std::next(it);
    if (now - it->second.lastUsed > idle_) erase(it);
    it = next;
  }
}

}  // namespace server
