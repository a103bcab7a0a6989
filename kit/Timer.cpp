#include "kit/Timer.h"

#include "kit/Application.h"

namespace kit {

Timer::Timer(std::string name, EventLoop& loop, int intervalMs)
    : name_(std::move(name)), loop_(loop), interval_(intervalMs) {}

Timer::~Timer() { loop_.timerDestroyed(*this); }

void Timer::setInterval(int intervalMs) {
  interval_ = intervalMs;
  loop_.timerChanged(*this);
}

void Timer::setEnabled(bool enabled) {
  // Setting the same value again still restarts the period, as the
  // platform's timer does when it is re-armed.
  enabled_ = enabled;
  loop_.timerChanged(*this);
}

void Timer::fire() {
  if (enabled_ && onTimer) runHandler(onTimer);
}

}  // namespace kit
