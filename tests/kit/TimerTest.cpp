/*
 * Drives a timer by a virtual clock, so hours of periods could pass without real waiting. Each
 * test attaches a handler, enables the timer, moves the clock and then checks which ticks arrived.
 * The clock's advance delivers ticks as they fall due, while sleep only lets time pass and leaves
 * due ticks for processPendingEvents.
 */
#include <gtest/gtest.h>

#include "kit/Timer.h"
#include "kit/VirtualClock.h"

namespace {

using Ms = std::chrono::milliseconds;

TEST(Timer, FiresEveryIntervalWhileEnabled) {
  kit::VirtualClock clock;
  kit::Timer timer("Timer1", clock, 4000);
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  clock.advance(Ms(10000));
  EXPECT_EQ(ticks, 0) << "disabled at start";
  timer.setEnabled(true);
  // Enabled at 10000, the timer is due at 14000, 18000 and 22000; the tick at the very end of the
  // advance counts.
  clock.advance(Ms(12000));
  EXPECT_EQ(ticks, 3);
  timer.setEnabled(false);
  clock.advance(Ms(12000));
  EXPECT_EQ(ticks, 3);
}

TEST(Timer, DisableAndEnableRestartsThePeriod) {
  kit::VirtualClock clock;
  kit::Timer timer("Timer1", clock, 4000);
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  timer.setEnabled(true);
  clock.advance(Ms(3000));
  // Drops the 3000 ms already run: the next tick is due at 7000, not at 4000.
  timer.setEnabled(false);
  timer.setEnabled(true);  // a reader stopping and starting the timers
  clock.advance(Ms(3000));
  EXPECT_EQ(ticks, 0) << "period counts from the re-enable";
  clock.advance(Ms(1000));
  EXPECT_EQ(ticks, 1);
}

TEST(Timer, HandlerThatRestartsTimersShiftsBothPeriods) {
  kit::VirtualClock clock;
  kit::Timer poll("Timer1", clock, 4000);
  kit::Timer progress("Timer2", clock, 900);
  std::vector<std::string> fired;
  poll.onTimer = [&] {
    fired.push_back("poll");
    // Stopped before the sleep, so the tick due at 4500 is replaced by one at 4050 + 900 = 4950.
    progress.setEnabled(false);
    poll.setEnabled(false);
    clock.sleep(Ms(50));  // the blocking server call
    progress.setEnabled(true);
    poll.setEnabled(true);
  };
  progress.onTimer = [&] { fired.push_back("progress@" + std::to_string(clock.now().count())); };
  progress.setEnabled(true);
  poll.setEnabled(true);
  clock.advance(Ms(4000));
  ASSERT_EQ(fired.back(), "poll");
  EXPECT_EQ(fired.size(), 5u);  // four progress ticks, then the poll
  EXPECT_EQ(clock.now(), Ms(4050)) << "the call's time passed";
  clock.advance(Ms(899));
  EXPECT_EQ(fired.back(), "poll") << "progress restarted at 4050, not due yet";
  clock.advance(Ms(1));
  EXPECT_EQ(fired.back(), "progress@4950");
}

TEST(Timer, SleepFiresNothingAndPendingEventsCatchUp) {
  kit::VirtualClock clock;
  kit::Timer timer("Timer2", clock, 900);
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  timer.setEnabled(true);
  // Passes the tick due at 900 but not the one at 1800, so exactly one is pending.
  clock.sleep(Ms(1000));
  EXPECT_EQ(ticks, 0);
  clock.processPendingEvents();
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(clock.slept(), Ms(1000));
}

TEST(Timer, HandlerErrorIsShownAndTimerGoesOn) {
  kit::VirtualClock clock;
  kit::Timer timer("Timer1", clock, 100);
  int ticks = 0;
  timer.onTimer = [&] {
    ++ticks;
    // The exception must not leave advance or stop the timer, so ticks still come at 100, 200 and
    // 300.
    throw std::runtime_error("boom");
  };
  timer.setEnabled(true);
  clock.advance(Ms(300));
  EXPECT_EQ(ticks, 3);
}

}  // namespace
