/*
 * Runs timers against a simulated time. Timers report changes through timerChanged, which books
 * their next due time; advance and processPendingEvents then call fireNext until nothing is due
 * within their limit.
 */
#include "kit/VirtualClock.h"

#include "kit/Timer.h"

namespace kit {

void VirtualClock::timerChanged(Timer& timer) {
  // An interval of 0 is never booked, since it would stay due and keep processPendingEvents
  // looping forever.
  if (timer.enabled() && timer.interval() > 0) {
    schedules_[&timer] = {now_ + Ms(timer.interval()), nextOrder_++};
  } else {
    schedules_.erase(&timer);
  }
}

void VirtualClock::timerDestroyed(Timer& timer) { schedules_.erase(&timer); }

void VirtualClock::processPendingEvents() {
  while (fireNext(now_)) {
  }
}

void VirtualClock::sleep(Ms duration) {
  now_ += duration;
  slept_ += duration;
}

void VirtualClock::advance(Ms duration) {
  const Ms target = now_ + duration;
  while (fireNext(target)) {
  }
  // A handler that sleeps may already have moved the time past the target; it must not go back.
  if (now_ < target) now_ = target;
}

VirtualClock::Ms VirtualClock::dueTime(const Timer& timer) const {
  const auto it = schedules_.find(const_cast<Timer*>(&timer));
  return it == schedules_.end() ? Ms(-1) : it->second.due;
}

bool VirtualClock::fireNext(Ms limit) {
  auto next = schedules_.end();
  for (auto it = schedules_.begin(); it != schedules_.end(); ++it) {
    if (it->second.due > limit) continue;
    if (next == schedules_.end() || it->second.due < next->second.due ||
        (it->second.due == next->second.due && it->second.order < next->second.order)) {
      next = it;
    }
  }
  if (next == schedules_.end()) return false;
  Timer* timer = next->first;
  // An overdue timer fires once, not once per missed period: with interval 4000 and a sleep to
  // 10000, it fires at 10000 and is next due at 14000.
  if (next->second.due > now_) now_ = next->second.due;
  // The next period counts from this firing; a handler that stops and starts
  // the timer reschedules it from its own "now".
  next->second = {now_ + Ms(timer->interval()), nextOrder_++};
  timer->fire();
  return true;
}

}  // namespace kit
