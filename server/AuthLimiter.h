#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace server {

// Refused logins per (login, peer address). After maxRefusals refusals in a row the pair is
// locked for the window; then it starts again from zero. Other peers are never affected, so
// someone else's typing cannot lock an operator out. Thread-safe; time is passed in so that
// the window can be tested without waiting.
class AuthLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  AuthLimiter(int maxRefusals, Clock::duration window);

  bool locked(const std::string& login, const std::string& peer, Clock::time_point now);
  void refused(const std::string& login, const std::string& peer, Clock::time_point now);
  void accepted(const std::string& login, const std::string& peer);

 private:
  struct Entry {
    int refusals = 0;
    Clock::time_point lastRefusal;
    Clock::time_point lockedUntil;
  };
  void prune(Clock::time_point now);

  const int maxRefusals_;
  const Clock::duration window_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
};

}  // namespace server
