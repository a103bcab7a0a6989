#pragma once
// The kit's event loop on Qt: one QTimer per kit timer. Create it after the
// QApplication and destroy it after every form that uses it.
#include <QTimer>
#include <memory>
#include <unordered_map>

#include "kit/EventLoop.h"

namespace kaldora::view {

class QtEventLoop : public kit::EventLoop {
 public:
  QtEventLoop() = default;
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  void timerChanged(kit::Timer& timer) override;
  void timerDestroyed(kit::Timer& timer) override;
  void processPendingEvents() override;
  void sleep(std::chrono::milliseconds duration) override;

 private:
  std::unordered_map<kit::Timer*, std::unique_ptr<QTimer>> timers_;
};

}  // namespace kaldora::view
