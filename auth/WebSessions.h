#pragma once
#include "auth/SessionShare.h"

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
  std::chrono::steady_clock::time_point synced;  // last written to the share, if any
};

// The web overview's sessions, named by a random cookie value. Apart from the console's
// sessions: a browser holds a cookie, a console a Pragma id, and neither can use the other's.
// Each login holds at most perLogin of them, so that one login cannot fill the table for
// the others. Thread-safe.
//
// With a share, the sessions are kept there too, as the console's are (see SessionStore): a
// cookie this server does not know is recalled from it, use is written there every few
// seconds, and the per-login bound holds across the servers.
class WebSessions {
 public:
  using Clock = std::chrono::steady_clock;

  WebSessions(std::chrono::milliseconds idle, std::size_t max, std::size_t perLogin,
              SessionShare* share = nullptr)
      : idle_(idle), max_(max), perLogin_(perLogin), share_(share) {}

  // A new session; the login's least recently used one ends when it holds perLogin already.
  // With a share and wait, waits until the share has it, or a short bound; a caller that does
  // not wait answers from settled() instead. nullopt at the cap (after dropping the expired
  // ones).
  std::optional<std::string> create(const std::string& login, bool supervisor, bool wait = true);
  // Calls done once the share has the session, or after a short bound (see
  // SessionShare::settle); without a share, at once.
  void settled(const std::string& id, std::function<void()> done);
  // The session of a cookie value, its idle time restarted; nullopt when unknown or expired.
  // Only this server's sessions are looked at: cheap enough for an I/O thread.
  std::optional<WebSession> touch(const std::string& id);
  // As touch, and a session this server does not hold is asked of the share; waits for it.
  std::optional<WebSession> touchOrRecall(const std::string& id);
  void end(const std::string& id);

 private:
  using Sessions = std::map<std::string, WebSession, std::less<>>;
  void sweep(Clock::time_point now);
  void erase(Sessions::iterator it);
  // Ends the session here and in the share.
  void endShared(Sessions::iterator it);
  std::chrono::milliseconds syncPeriod() const;

  const std::chrono::milliseconds idle_;
  const std::size_t max_;
  const std::size_t perLogin_;
  SessionShare* const share_;
  std::mutex mutex_;
  Sessions sessions_;
  std::map<std::string, std::set<std::string>, std::less<>> byLogin_;  // ids per login
};

// 32 random bytes as 64 hex digits.
std::string randomToken();

}  // namespace server
