/*
 * Decides whether a login attempt may have its password checked, and counts how the check ended.
 * An attempt passes admit(), then confirm(), and ends in checked() or dropped(), which give back
 * the in-flight place that admit() took. Refusals go to the ledger when there is one and it can be
 * reached, otherwise into the local entries and budgets. The mutex guards those maps and is not
 * held during a call to the ledger, which may wait.
 */
#include "auth/AuthLimiter.h"

#include "auth/PeerAddress.h"

#include <algorithm>

namespace server {
namespace {

// Past this many entries, stale ones are dropped before a new one is added.
constexpr std::size_t kPruneAbove = 4096;

// The time one refusal takes to pay back: 30 refusals per 60 s make 2 s each. The largest int
// gives zero, which overBudget() and spend() take as no budget. A budget below 1 counts as 1, so
// the division is never by zero.
AuthLimiter::Clock::duration perRefusal(AuthLimiter::Clock::duration window, int budget) {
  return budget == std::numeric_limits<int>::max() ? AuthLimiter::Clock::duration{}
                                                   : window / std::max(budget, 1);
}

}  // namespace

AuthLimiter::AuthLimiter(int maxRefusals, Clock::duration window)
    : AuthLimiter(maxRefusals, window, Throttle{}) {}

AuthLimiter::AuthLimiter(int maxRefusals, Clock::duration window, Throttle throttle,
                         LoginLedger* ledger)
    : maxRefusals_(maxRefusals),
      window_(window),
      throttleWindow_(throttle.window),
      ledger_(ledger) {
  byAddress_.perRefusal = perRefusal(throttle.window, throttle.refusalsPerAddress);
  byPrefix_.perRefusal = perRefusal(throttle.window, throttle.refusalsPerPrefix);
  using std::chrono::duration_cast;
  using ms = std::chrono::milliseconds;
  rules_ = {.maxRefusals = maxRefusals,
            .lockout = duration_cast<ms>(window),
            .perAddressRefusal = duration_cast<ms>(byAddress_.perRefusal),
            .perPrefixRefusal = duration_cast<ms>(byPrefix_.perRefusal),
            .window = duration_cast<ms>(throttle.window)};
}

// Whether one more refusal would push the debt past the window. With 60 s and 2 s per refusal, 29
// refusals at once leave 58 s, and 58 + 2 still fits; 30 leave 60 s, and the key is over until 2 s
// have passed.
bool AuthLimiter::overBudget(const Budget& budget, const std::string& key,
                             Clock::time_point now) const {
  if (budget.perRefusal == Clock::duration{}) return false;
  const auto it = budget.paidBackAt.find(key);
  return it != budget.paidBackAt.end() &&
         std::max(it->second, now) + budget.perRefusal > now + throttleWindow_;
}

void AuthLimiter::spend(Budget& budget, const std::string& key, Clock::time_point now) {
  if (budget.perRefusal == Clock::duration{}) return;
  auto& paidBackAt = budget.paidBackAt[key];
  // A debt already paid back, or a new key's zero time, counts from now, so quiet time earns
  // nothing beyond the full budget.
  paidBackAt = std::max(paidBackAt, now) + budget.perRefusal;
}

AuthLimiter::Admission AuthLimiter::admit(const std::string& login, const std::string& peer,
                                          Clock::time_point now) {
  const std::string prefix = prefixOf(peer);
  std::lock_guard lock(mutex_);
  if (std::max({entries_.size(), byAddress_.paidBackAt.size(), byPrefix_.paidBackAt.size()}) >
      kPruneAbove) {
    prune(now);
  }
  const auto key = std::pair(login, peer);
  auto it = entries_.find(key);
  // Attempts in flight count as if they will be refused: with a limit of 5, 3 refusals and 2 in
  // flight turn the next one away.
  if (it != entries_.end() &&
      (now < it->second.lockedUntil || it->second.refusals + it->second.inFlight >= maxRefusals_)) {
    return {Admission::Refusal::Locked};
  }
  // Checked before an entry is made: a flood of new login names leaves none behind.
  if (overBudget(byAddress_, peer, now) || overBudget(byPrefix_, prefix, now)) {
    return {Admission::Refusal::Throttled};
  }
  if (it == entries_.end()) it = entries_.emplace(key, Entry{}).first;
  ++it->second.inFlight;
  return {};
}

AuthLimiter::Admission AuthLimiter::confirm(const std::string& login, const std::string& peer) {
  if (!ledger_) return {};
  LoginLedger::Verdict verdict;
  try {
    verdict = ledger_->admit(login, peer, prefixOf(peer), rules_);
  } catch (const LoginLedger::Unavailable&) {
    return {};  // admit() has counted here
  }
  if (verdict == LoginLedger::Verdict::Admitted) return {};
  // This gives back the in-flight place, so a refusal here must not be followed by checked() or
  // dropped(), which would take off a second one.
  dropped(login, peer);
  return {verdict == LoginLedger::Verdict::Locked ? Admission::Refusal::Locked
                                                  : Admission::Refusal::Throttled};
}

bool AuthLimiter::checked(const std::string& login, const std::string& peer, bool passwordRight,
                          Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find({login, peer});
    if (it == entries_.end()) return false;  // admit() always makes the entry
    --it->second.inFlight;
    // A lock set here while the ledger was away still holds.
    if (now < it->second.lockedUntil) return false;
    // Without a ledger the entry stays, as countHere() looks it up again. This call may erase it,
    // so the iterator is not used afterwards.
    if (ledger_) forgetIfIdle(it);
  }
  if (ledger_) {
    try {
      if (passwordRight) {
        if (!ledger_->accepted(login, peer)) return false;
        // Refusals counted here while the ledger was away end with it too.
        std::lock_guard lock(mutex_);
        if (const auto it = entries_.find({login, peer}); it != entries_.end()) {
          it->second.refusals = 0;
          forgetIfIdle(it);
        }
        return true;
      }
      ledger_->refused(login, peer, prefixOf(peer), rules_);
      return false;
    } catch (const LoginLedger::Unavailable&) {
      // Counted here until the ledger is back.
    }
  }
  return countHere(login, peer, passwordRight, now);
}

bool AuthLimiter::countHere(const std::string& login, const std::string& peer, bool passwordRight,
                            Clock::time_point now) {
  const std::string prefix = prefixOf(peer);
  std::lock_guard lock(mutex_);
  // With a ledger, checked() may already have forgotten the entry, so it is made again when
  // needed.
  const auto it = entries_.try_emplace({login, peer}).first;
  Entry& entry = it->second;
  if (passwordRight) {
    entry.refusals = 0;
    forgetIfIdle(it);
    return true;
  }
  spend(byAddress_, peer, now);
  spend(byPrefix_, prefix, now);
  entry.lastRefusal = now;
  if (++entry.refusals >= maxRefusals_) {
    // From here lockedUntil alone turns the pair away; the zero gives it a full set of tries once
    // the lock ends.
    entry.refusals = 0;
    entry.lockedUntil = now + window_;
  }
  return false;
}

void AuthLimiter::dropped(const std::string& login, const std::string& peer) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find({login, peer});
  if (it == entries_.end()) return;
  --it->second.inFlight;
  forgetIfIdle(it);
}

void AuthLimiter::forgetIfIdle(std::map<std::pair<std::string, std::string>, Entry>::iterator it) {
  const Entry& entry = it->second;
  // A lock time that has passed still keeps the entry; prune() removes it later.
  if (entry.inFlight == 0 && entry.refusals == 0 && entry.lockedUntil == Clock::time_point{}) {
    entries_.erase(it);
  }
}

void AuthLimiter::prune(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& e = it->second;
    // An entry with an attempt in flight must stay, because checked() and dropped() find it by key
    // to count the attempt off.
    const bool stale = e.inFlight == 0 && now >= e.lockedUntil && now - e.lastRefusal > window_;
    it = stale ? entries_.erase(it) : std::next(it);
  }
  for (Budget* budget : {&byAddress_, &byPrefix_}) {
    // A time that has passed means no debt, the same as a missing key, so erasing it changes no
    // decision.
    std::erase_if(budget->paidBackAt, [now](const auto& spent) { return spent.second <= now; });
  }
}

}  // namespace server
