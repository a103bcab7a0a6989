#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace server {

// A logged-in browser of the web overview.
struct WebSession {
  std::string login;
  bool supervisor = false;
  std::string csrf;  // the token every change must carry in X-CSRF-Token
  std::chrono::steady_clock::time_point lastUsed;
};

// The web overview's sessions, named by a random cookie value. Apart from the console's
// sessions: a browser holds a cookie, a console a Pragma id, and neither can use the other's.
// Each login holds at most perLogin of them, so that one login cannot fill the table for
// the others. Thread-safe.
class WebSessions {
 public:
  using Clock = std::chrono::steady_clock;

  WebSessions(std::chrono::milliseconds idle, std::size_t max, std::size_t perLogin)
      : idle_(idle), max_(max), perLogin_(perLogin) {}

  // A new session; the login's least recently used one ends when it holds perLogin already.
  // nullopt at the cap (after dropping the expired ones).
  std::optional<std::string> create(const std::string& login, bool supervisor);
  // The session of a cookie value, its idle time restarted; nullopt when unknown or expired.
  std::optional<WebSession> touch(const std::string& id);
  void end(const std::string& id);

 private:
  using Sessions = std::map<std::string, WebSession, std::less<>>;
  void sweep(Clock::time_point now);
  void erase(Sessions::iterator it);

  const std::chrono::milliseconds idle_;
  const std::size_t max_;
  const std::size_t perLogin_;
  std::mutex mutex_;
  Sessions sessions_;
  std::map<std::string, std::set<std::string>, std::less<>> byLogin_;  // ids per login
};

// 32 random bytes as 64 hex digits.
std::string randomToken();

}  // namespace server
