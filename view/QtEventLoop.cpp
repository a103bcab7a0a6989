#include "view/QtEventLoop.h"

#include <QCoreApplication>
#include <QThread>

#include "kit/Timer.h"

namespace kaldora::view {

QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::timerChanged(kit::Timer& timer) {
  auto& slot = timers_[&timer];
  if (!slot) {
    slot = std::make_unique<QTimer>();
    slot->setTimerType(Qt::PreciseTimer);
    QObject::connect(slot.get(), &QTimer::timeout, [&timer] { timer.fire(); });
  }
  // start() restarts a running timer, which is the kit's "period afresh".
  if (timer.enabled() && timer.interval() > 0) {
    slot->start(timer.interval());
  } else {
    slot->stop();
  }
}

void QtEventLoop::timerDestroyed(kit::Timer& timer) {
  const auto found = timers_.find(&timer);
  if (found == timers_.end()) return;
  // A handler may destroy its own timer while the QTimer is signalling.
  QTimer* qtimer = found->second.release();
  timers_.erase(found);
  qtimer->stop();
  QObject::disconnect(qtimer, nullptr, nullptr, nullptr);
  qtimer->deleteLater();
}

void QtEventLoop::processPendingEvents() { QCoreApplication::processEvents(); }

void QtEventLoop::sleep(std::chrono::milliseconds duration) {
  QThread::msleep(static_cast<unsigned long>(duration.count()));
}

}  // namespace kaldora::view
