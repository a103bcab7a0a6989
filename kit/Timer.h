#pragma once
// A timer firing its handler every interval while enabled. Disabling and
// enabling it again, or changing its interval, starts the period afresh.
#include <functional>
#include <string>

#include "kit/EventLoop.h"

namespace kit {

class Timer {
 public:
  Timer(std::string name, EventLoop& loop, int intervalMs = 1000);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  const std::string& name() const { return name_; }
  int interval() const { return interval_; }
  void setInterval(int intervalMs);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);

  // Called by the event loop when the period has passed; runs the handler
  // inside the default error handling.
  void fire();

  std::function<void()> onTimer;

 private:
  std::string name_;
  EventLoop& loop_;
  int interval_;
  bool enabled_ = false;
};

}  // namespace kit
