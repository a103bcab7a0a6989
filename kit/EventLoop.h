#pragma once
// What the kit needs of an event loop: timers, "run pending events" and
// "sleep". The view runs it on Qt; tests run it on a virtual clock.
#include <chrono>

namespace kit {

class Timer;

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Starts the timer's period afresh from now, or cancels it when the timer
  // is disabled.
  virtual void timerChanged(Timer& timer) = 0;
  virtual void timerDestroyed(Timer& timer) = 0;
  // Lets the events that are waiting run.
  virtual void processPendingEvents() = 0;
  // Blocks the calling handler; no event runs meanwhile.
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace kit
