/*
 * Counts refusals per pair in one mutex-guarded map and turns enough of them into a timed lock.
 * Reading the lock changes nothing, and a refusal counts even while one runs, so callers ask
 * locked before they check a password.
 */
#include "server/AuthLimiter.h"

namespace server {
namespace {

// Entries are only kept for known logins; past this many, stale ones are dropped.
constexpr std::size_t kPruneAbove = 4096;

}  // namespace

AuthLimiter::AuthLimiter(int maxRefusals, Clock::duration window)
    : maxRefusals_(maxRefusals), window_(window) {}

bool AuthLimiter::locked(const std::string& login, const std::string& peer, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find({login, peer});
  return it != entries_.end() && now < it->second.lockedUntil;
}

void AuthLimiter::refused(const std::string& login, const std::string& peer,
                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Must precede the lookup: a new entry still has default times, could pass for stale and leave
  // the reference dangling.
  if (entries_.size() > kPruneAbove) prune(now);
  Entry& entry = entries_[{login, peer}];
  entry.lastRefusal = now;
  // With maxRefusals_ 3, the third refusal locks and resets the count, so the next lock takes
  // three more.
  if (++entry.refusals >= maxRefusals_) {
    entry.refusals = 0;
    entry.lockedUntil = now + window_;
  }
}

void AuthLimiter::accepted(const std::string& login, const std::string& peer) {
  std::lock_guard lock(mutex_);
  entries_.erase({login, peer});
}

void AuthLimiter::prune(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // A quiet pair loses its partial count too, not just an expired lock.
    const bool stale = now >= it->second.lockedUntil && now - it->second.lastRefusal > window_;
    it = stale ? entries_.erase(it) : std::next(it);
  }
}

}  // namespace server
