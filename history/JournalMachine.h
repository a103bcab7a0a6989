#pragma once
#include "history/Records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace history {

// Turns the polls of one controller into journal events: each alarm kind of the alarm word
// raised and cleared, the controller lost and back, and its clock no longer asking to be read.
class JournalMachine {
 public:
  struct Observation {
    Time time;
    bool reachable = true;
    std::uint32_t alarmWord = 0;  // ignored while unreachable: the alarms are then unknown
    bool clockAsked = false;
  };

  // The console declares the link lost after 61 polls without a clock read.
  static constexpr int kClockSilentPolls = 61;

  explicit JournalMachine(std::string controller, int clockSilentPolls = kClockSilentPolls);

  // Kinds the journal still holds open (after a restart), so that they are cleared when found
  // normal instead of being raised a second time.
  void resume(const std::vector<int>& openKinds);

  std::vector<JournalEvent> observe(const Observation& observation);

 private:
  void change(std::vector<JournalEvent>& events, const Observation& o, int kind, bool raised);

  std::string controller_;
  int clockSilentPolls_;
  std::uint32_t alarms_ = 0;  // kinds raised, bit k for kind k
  bool unreachable_ = false;
  bool clockSilent_ = false;
  int pollsWithoutClock_ = 0;
};

}  // namespace history
