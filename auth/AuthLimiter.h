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
//
// Attempts still being checked count too: while refusals plus attempts in flight could reach
// maxRefusals, a further attempt is not admitted, so that concurrent guesses cannot get past
// the lock before it is set.
class AuthLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  AuthLimiter(int maxRefusals, Clock::duration window);

  // True and the attempt counted in flight, or false: refuse it without checking.
  bool admit(const std::string& login, const std::string& peer, Clock::time_point now);
  // The admitted attempt was checked. Returns whether it counts as accepted: a right password
  // during a lockout does not.
  bool checked(const std::string& login, const std::string& peer, bool passwordRight,
               Clock::time_point now);
  // The admitted attempt was never checked (queue full, client gone); it does not count.
  void dropped(const std::string& login, const std::string& peer);

 private:
  struct Entry {
    int refusals = 0;
    int inFlight = 0;
    Clock::time_point lastRefusal;
    Clock::time_point lockedUntil;
  };
  void prune(Clock::time_point now);
  void forgetIfIdle(std::map<std::pair<std::string, std::string>, Entry>::iterator it);

  const int maxRefusals_;
  const Clock::duration window_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
};

}  // namespace server
