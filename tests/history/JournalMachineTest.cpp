#include "history/JournalMachine.h"

#include <gtest/gtest.h>

namespace history {
namespace {

using std::chrono::seconds;

Time at(int poll) { return Time(seconds(4 * poll)); }

struct Poll {
  bool reachable;
  std::uint32_t alarms;
  bool clock;
};

// Runs polls 0, 1, 2, ... and returns the events with their poll numbers.
std::vector<std::pair<int, JournalEvent>> run(JournalMachine& m, const std::vector<Poll>& polls,
                                              int first = 0) {
  std::vector<std::pair<int, JournalEvent>> out;
  for (std::size_t i = 0; i < polls.size(); ++i) {
    const int poll = first + static_cast<int>(i);
    for (auto& e : m.observe({at(poll), polls[i].reachable, polls[i].alarms, polls[i].clock})) {
      out.emplace_back(poll, e);
    }
  }
  return out;
}

JournalEvent ev(int kind, bool raised, int poll) { return {"k1", kind, raised, at(poll)}; }

TEST(JournalMachine, AlarmKindsAreRaisedAndClearedOneByOne) {
  JournalMachine m("k1");
  const auto events = run(m, {
                                 {true, 0, true},
                                 {true, 1u << 5, false},                // kind 5 raised
                                 {true, 1u << 5, false},                // unchanged: nothing
                                 {true, (1u << 5) | (1u << 14), true},  // kind 14 joins
                                 {true, 1u << 14, false},               // kind 5 cleared
                                 {true, 1u << 16 | 1u, false},          // bits 0 and 16: no kinds
                             });
  const std::vector<std::pair<int, JournalEvent>> expected{
      {1, ev(5, true, 1)}, {3, ev(14, true, 3)}, {4, ev(5, false, 4)}, {5, ev(14, false, 5)}};
  EXPECT_EQ(events, expected);
}

TEST(JournalMachine, UnreachableKeepsAlarmsAsTheyWere) {
  JournalMachine m("k1");
  const auto events = run(m, {
                                 {true, 1u << 3, true},  // kind 3 raised
                                 {false, 0, false},      // lost: raised once
                                 {false, 0, false},
                                 {true, 1u << 3, true},  // back; kind 3 still stands
                                 {true, 0, true},        // now it clears
                             });
  const std::vector<std::pair<int, JournalEvent>> expected{{0, ev(3, true, 0)},
                                                           {1, ev(kUnreachableKind, true, 1)},
                                                           {3, ev(kUnreachableKind, false, 3)},
                                                           {4, ev(3, false, 4)}};
  EXPECT_EQ(events, expected);
}

TEST(JournalMachine, ClockSilentAfterMoreThan61PollsWithoutAClockRequest) {
  JournalMachine m("k1");
  std::vector<Poll> polls(1, {true, 0, true});      // poll 0 asks
  polls.insert(polls.end(), 62, {true, 0, false});  // polls 1..62 do not
  polls.push_back({true, 0, false});                // 63: still silent, once only
  polls.push_back({true, 0, true});                 // 64: asks again
  auto events = run(m, polls);
  const std::vector<std::pair<int, JournalEvent>> expected{{62, ev(kClockSilentKind, true, 62)},
                                                           {64, ev(kClockSilentKind, false, 64)}};
  EXPECT_EQ(events, expected);

  // 61 polls without a request are not yet silence; a lost controller starts a fresh count.
  JournalMachine n("k1");
  std::vector<Poll> quiet(61, {true, 0, false});
  quiet.push_back({false, 0, false});
  quiet.insert(quiet.end(), 61, {true, 0, false});
  events = run(n, quiet, 1);
  const std::vector<std::pair<int, JournalEvent>> lost{{62, ev(kUnreachableKind, true, 62)},
                                                       {63, ev(kUnreachableKind, false, 63)}};
  EXPECT_EQ(events, lost);
}

TEST(JournalMachine, ResumedKindsAreClearedNotRaisedAgain) {
  JournalMachine m("k1");
  m.resume({5, kUnreachableKind, kClockSilentKind});
  const auto events = run(m, {{true, 1u << 5, true}, {true, 0, true}});
  const std::vector<std::pair<int, JournalEvent>> expected{{0, ev(kUnreachableKind, false, 0)},
                                                           {0, ev(kClockSilentKind, false, 0)},
                                                           {1, ev(5, false, 1)}};
  EXPECT_EQ(events, expected);
}

// Kinds 13 and 15 have no message: never raised, and one left open by an older server is
// cleared at the first poll instead of standing as an alarm without a text.
TEST(JournalMachine, KindsWithoutAMessageAreNoAlarm) {
  JournalMachine m("k1");
  m.resume({13});
  const auto events = run(m, {{true, (1u << 13) | (1u << 15) | (1u << 9), true}});
  const std::vector<std::pair<int, JournalEvent>> expected{{0, ev(9, true, 0)},
                                                           {0, ev(13, false, 0)}};
  EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace history
