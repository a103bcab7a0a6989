/*
 * Compares a poll with the state remembered from earlier ones and returns an event per difference,
 * so a condition that lasts is reported once. observe() looks at reachability first, then at the
 * alarm word, then at the clock. resume() seeds the same state and has to come before the first
 * poll, or a kind still open would be raised again.
 */
#include "history/JournalMachine.h"

#include "controller/Alarms.h"

namespace history {

JournalMachine::JournalMachine(std::string controller, int clockSilentPolls)
    : controller_(std::move(controller)), clockSilentPolls_(clockSilentPolls) {}

void JournalMachine::resume(const std::vector<int>& openKinds) {
  for (const int kind : openKinds) {
    if (kind == kUnreachableKind) {
      unreachable_ = true;
    } else if (kind == kClockSilentKind) {
      clockSilent_ = true;
    } else if (kind >= controller::kFirstAlarmKind && kind <= controller::kLastAlarmKind) {
      alarms_ |= 1u << kind;
    }
  }
}

void JournalMachine::change(std::vector<JournalEvent>& events, const Observation& o, int kind,
                            bool raised) {
  events.push_back({controller_, kind, raised, o.time});
}

std::vector<JournalEvent> JournalMachine::observe(const Observation& o) {
  std::vector<JournalEvent> events;
  if (!o.reachable) {
    if (!unreachable_) change(events, o, kUnreachableKind, true);
    unreachable_ = true;
    // The alarm and clock state stay as they were, so the first poll after the silence yields
    // events just for what differs from before it.
    return events;
  }
  if (unreachable_) {
    change(events, o, kUnreachableKind, false);
    unreachable_ = false;
    pollsWithoutClock_ = 0;  // back from silence: its clock gets a fresh count
  }
  // Kinds without a message are no alarm; one still open from before is cleared here.
  const std::uint32_t word = o.alarmWord & controller::kMessageKinds;
  for (int kind = controller::kFirstAlarmKind; kind <= controller::kLastAlarmKind; ++kind) {
    const std::uint32_t bit = 1u << kind;
    if ((word & bit) != (alarms_ & bit)) change(events, o, kind, (word & bit) != 0);
  }
  alarms_ = word;
  if (o.clockAsked) {
    pollsWithoutClock_ = 0;
    if (clockSilent_) change(events, o, kClockSilentKind, false);
    clockSilent_ = false;
  } else if (++pollsWithoutClock_ > clockSilentPolls_ && !clockSilent_) {
    // The count must exceed the limit: with 61, the 62nd reachable poll in a row without a clock
    // read raises the kind.
    change(events, o, kClockSilentKind, true);
    clockSilent_ = true;
  }
  return events;
}

}  // namespace history
