#pragma once
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace server {

// The server's sessions: which login a session is authorized for and its last reply.
// A session expires after a time without calls. Thread-safe.
class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SessionStore(std::chrono::milliseconds expiry);

  // A new session with a random id.
  std::string create();

  // Marks the session used; its authorized login ("" for none), or nothing if the session
  // is unknown or expired (an expired one is removed).
  std::optional<std::string> touch(const std::string& id);

  void authorize(const std::string& id, const std::string& login);
  void deauthorize(const std::string& id);
  void setLastReply(const std::string& id, std::string reply);
  std::string lastReply(const std::string& id) const;

  // Removes expired sessions and returns their ids.
  std::vector<std::string> sweep();

  std::chrono::milliseconds expiry() const { return expiry_; }

 private:
  struct Session {
    std::string login;
    std::string lastReply;
    Clock::time_point lastUsed;
  };

  const std::chrono::milliseconds expiry_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Session> sessions_;
};

}  // namespace server
