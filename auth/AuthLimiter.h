#pragma once
#include "auth/LoginLedger.h"

#include <chrono>
#include <limits>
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
//
// Across login names (unknown ones too, which never lock), refused checks are throttled per
// peer address and per its /24 or /64: each may spend a budget of refusals per throttle
// window, refilled evenly (a burst of the whole budget, then one more each window/budget).
// Beyond it an attempt from there is not admitted. Only finished refusals count: the check
// queue already bounds what one address has in flight.
//
// With a ledger (several servers on one database), the refusals are counted there instead, so
// that all servers lock and throttle together; the counts here only stand in while the ledger
// cannot be reached. Attempts in flight are still counted here.
class AuthLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Throttle {
    int refusalsPerAddress = std::numeric_limits<int>::max();
    int refusalsPerPrefix = std::numeric_limits<int>::max();
    Clock::duration window = std::chrono::minutes(1);
  };

  // Why an attempt is not checked, if it is not.
  struct Admission {
    enum class Refusal { None, Locked, Throttled };
    Refusal refusal = Refusal::None;
    explicit operator bool() const { return refusal == Refusal::None; }
  };

  // Without a throttle (as Throttle{}), refusals are bounded only per login and address.
  AuthLimiter(int maxRefusals, Clock::duration window);
  AuthLimiter(int maxRefusals, Clock::duration window, Throttle throttle,
              LoginLedger* ledger = nullptr);

  // Admitted, and the attempt counted in flight; or the reason to refuse it without checking.
  Admission admit(const std::string& login, const std::string& peer, Clock::time_point now);
  // The admitted attempt, just before its password is checked: asks the ledger, if any (off the
  // I/O threads: it may wait for the database). One refused there is dropped.
  Admission confirm(const std::string& login, const std::string& peer);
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
  // Refusals per address or per prefix: each key's time by which all its refusals so far are
  // paid back, one perRefusal each; a key with more than the window to pay back is over.
  struct Budget {
    Clock::duration perRefusal{};  // zero: no budget
    std::map<std::string, Clock::time_point, std::less<>> paidBackAt;
  };
  bool overBudget(const Budget& budget, const std::string& key, Clock::time_point now) const;
  static void spend(Budget& budget, const std::string& key, Clock::time_point now);
  void prune(Clock::time_point now);
  void forgetIfIdle(std::map<std::pair<std::string, std::string>, Entry>::iterator it);

  // The local count of a check's outcome, when there is no ledger or it is away.
  bool countHere(const std::string& login, const std::string& peer, bool passwordRight,
                 Clock::time_point now);

  const int maxRefusals_;
  const Clock::duration window_;
  const Clock::duration throttleWindow_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
  Budget byAddress_;
  Budget byPrefix_;
  LoginLedger* const ledger_;
  LoginLedger::Rules rules_;
};

}  // namespace server
