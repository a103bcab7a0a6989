// Kit timers run on Qt's event loop.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <optional>

#include "kit/Timer.h"
#include "view/QtEventLoop.h"

namespace {

// Runs Qt's loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 3000) {
  QEventLoop events;
  QTimer poll, limit;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) events.quit();
  });
  QObject::connect(&limit, &QTimer::timeout, &events, &QEventLoop::quit);
  poll.start(2);
  limit.setSingleShot(true);
  limit.start(timeoutMs);
  events.exec();
  return done();
}

TEST(QtEventLoopTest, AnEnabledTimerFiresAgainAndAgainAndADisabledOneNot) {
  kaldora::view::QtEventLoop loop;
  kit::Timer timer("Timer1", loop, 10);
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  EXPECT_FALSE(waitFor([&] { return ticks > 0; }, 100));  // disabled at start
  timer.setEnabled(true);
  EXPECT_TRUE(waitFor([&] { return ticks >= 3; }));
  timer.setEnabled(false);
  const int stoppedAt = ticks;
  waitFor([] { return false; }, 60);
  EXPECT_EQ(ticks, stoppedAt);
}

TEST(QtEventLoopTest, AHandlerThatStopsAndRestartsItsTimerKeepsItRunning) {
  kaldora::view::QtEventLoop loop;
  kit::Timer timer("Timer1", loop, 5);
  int ticks = 0;
  timer.onTimer = [&] {
    // The readers' pattern: timers off during the work, on again after it.
    timer.setEnabled(false);
    ++ticks;
    timer.setEnabled(true);
  };
  timer.setEnabled(true);
  EXPECT_TRUE(waitFor([&] { return ticks >= 3; }));
}

TEST(QtEventLoopTest, ADestroyedTimerNeverFires) {
  kaldora::view::QtEventLoop loop;
  int ticks = 0;
  {
    kit::Timer timer("Timer2", loop, 1);
    timer.onTimer = [&] { ++ticks; };
    timer.setEnabled(true);
  }
  waitFor([] { return false; }, 30);
  EXPECT_EQ(ticks, 0);
}

TEST(QtEventLoopTest, AHandlerMayDestroyItsOwnTimer) {
  kaldora::view::QtEventLoop loop;
  std::optional<kit::Timer> timer;
  timer.emplace("Timer1", loop, 1);
  int ticks = 0;
  timer->onTimer = [&] {
    ++ticks;
    timer.reset();
  };
  timer->setEnabled(true);
  EXPECT_TRUE(waitFor([&] { return !timer.has_value(); }));
  waitFor([] { return false; }, 20);  // the QTimer is gone before it can fire again
  EXPECT_EQ(ticks, 1);
}

TEST(QtEventLoopTest, PendingEventsRunAndSleepBlocks) {
  kaldora::view::QtEventLoop loop;
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  loop.sleep(std::chrono::milliseconds(5));
  EXPECT_FALSE(ran);  // no event runs while sleeping
  loop.processPendingEvents();
  EXPECT_TRUE(ran);
}

}  // namespace
