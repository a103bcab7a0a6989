#pragma once
#include "sim/Settings.h"

#include <array>
#include <chrono>

namespace sim {

// The live readings the controller measures and drives at one moment.
struct LiveValues {
  int outdoor = 0;            // signed temperature byte, 255 no value
  std::array<int, 6> flow{};  // boiler circuit, circuits 1..5; 255 for a faulty sensor
  int outputs1 = 0;           // bits 8..15 OUT1..OUT8, bits 0..7 OUT9..OUT16
  int outputs2 = 0;           // bits 0..5 OUT17..OUT22
};

// A plausible boiler house as a pure function of the time and the settings: the outdoor
// temperature follows the day, circuits swing around their targets so valves open and close,
// burners and pumps follow demand, raised alarms stop what they stop. No hidden state, so a
// fixed clock gives fixed readings.
LiveValues plantAt(std::chrono::local_seconds now, const Settings& settings,
                   const ControlState& control);

}  // namespace sim
