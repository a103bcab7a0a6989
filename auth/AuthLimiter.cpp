#include "auth/AuthLimiter.h"

namespace server {
namespace {

// Past this many entries, stale ones are dropped before a new one is added.
constexpr std::size_t kPruneAbove = 4096;

}  // namespace

AuthLimiter::AuthLimiter(int maxRefusals, Clock::duration window)
    : maxRefusals_(maxRefusals), window_(window) {}

bool AuthLimiter::admit(const std::string& login, const std::string& peer, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (entries_.size() > kPruneAbove) prune(now);
  Entry& entry = entries_[{login, peer}];
  if (now < entry.lockedUntil || entry.refusals + entry.inFlight >= maxRefusals_) return false;
  ++entry.inFlight;
  return true;
}

bool AuthLimiter::checked(const std::string& login, const std::string& peer, bool passwordRight,
                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find({login, peer});
  if (it == entries_.end()) return false;  // admit() always makes the entry
  Entry& entry = it->second;
  --entry.inFlight;
  if (now < entry.lockedUntil) return false;
  if (passwordRight) {
    entry.refusals = 0;
    forgetIfIdle(it);
    return true;
  }
  entry.lastRefusal = now;
  if (++entry.refusals >= maxRefusals_) {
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
  if (entry.inFlight == 0 && entry.refusals == 0 && entry.lockedUntil == Clock::time_point{}) {
    entries_.erase(it);
  }
}

void AuthLimiter::prune(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& e = it->second;
    const bool stale = e.inFlight == 0 && now >= e.lockedUntil && now - e.lastRefusal > window_;
    it = stale ? entries_.erase(it) : std::next(it);
  }
}

}  // namespace server
