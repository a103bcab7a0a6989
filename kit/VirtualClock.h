#pragma once
// An event loop whose time moves only when a test says so: 61 poll ticks
// take microseconds, not four minutes.
#include <chrono>
#include <cstdint>
#include <map>

#include "kit/EventLoop.h"

namespace kit {

class VirtualClock : public EventLoop {
 public:
  using Ms = std::chrono::milliseconds;

  void timerChanged(Timer& timer) override;
  void timerDestroyed(Timer& timer) override;
  // Fires the timers that are due now.
  void processPendingEvents() override;
  // Moves time on without firing anything: a blocked handler lets no timer
  // run. Timers that fell due fire at the next advance.
  void sleep(Ms duration) override;

  // Moves time forward, firing every timer as it falls due, in time order.
  void advance(Ms duration);
  Ms now() const { return now_; }
  // Time of the sleeps so far, for tests that check a pause happened.
  Ms slept() const { return slept_; }
  // When the timer fires next, or -1 ms when it is not scheduled.
  Ms dueTime(const Timer& timer) const;

 private:
  struct Schedule {
    Ms due;
    std::uint64_t order;  // earlier scheduling fires first at equal times
  };
  // Fires the earliest timer due at or before the limit; false when none.
  bool fireNext(Ms limit);

  std::map<Timer*, Schedule> schedules_;
  Ms now_{0};
  Ms slept_{0};
  std::uint64_t nextOrder_ = 0;
};

}  // namespace kit
