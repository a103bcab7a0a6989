/*
 * Maps alarm bits to kinds, and kinds and sensor faults to the texts and priorities tabled in the
 * header. Raw bits go through alarmWord once; the word it returns is what activeKinds and
 * messageKinds take, and the kinds they list can index the headline and priority tables.
 */
#include "controller/Alarms.h"

namespace controller {

std::uint32_t alarmWord(std::uint32_t rawBits) {
  if ((rawBits & (kRawBoiler1Alarm | kRawBoiler2Alarm)) == (kRawBoiler1Alarm | kRawBoiler2Alarm)) {
    // 8u is raw bit 3, which the shift makes kind 4: raw 0x7 becomes 0xC here and 0x18 on return,
    // kinds 3 and 4.
    rawBits = (rawBits & 0xFFFCu) | 8u;
  }
  return rawBits << 1;
}

std::vector<int> activeKinds(std::uint32_t word) {
  std::vector<int> kinds;
  for (int kind = kFirstAlarmKind; kind <= kLastAlarmKind; ++kind) {
    if (word & (1u << kind)) kinds.push_back(kind);
  }
  return kinds;
}

std::string_view alarmHeadline(int kind) {
  if (kind < 0 || kind >= static_cast<int>(kAlarmTable.size())) return {};
  return kAlarmTable[static_cast<std::size_t>(kind)].line1;
}

std::vector<int> messageKinds(std::uint32_t word) { return activeKinds(word & kMessageKinds); }

AlarmPriority alarmPriority(int kind) {
  if (kind < 0 || kind >= static_cast<int>(kAlarmPriority.size())) return AlarmPriority::Low;
  return kAlarmPriority[static_cast<std::size_t>(kind)];
}

std::string_view priorityKey(AlarmPriority priority) {
  switch (priority) {
    case AlarmPriority::Critical:
      return "critical";
    case AlarmPriority::High:
      return "high";
    case AlarmPriority::Low:
      return "low";
  }
  return "low";
}

std::array<std::string, 3> sensorLines(std::uint8_t faults) {
  std::array<std::string, 3> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Bits 2i and 2i + 1 belong to line i, so faults 0x0C fill only lines[1].
    if (faults & (1u << (2 * i))) lines[i] = kSensorNames[i].first;
    if (faults & (1u << (2 * i + 1))) {
      if (!lines[i].empty()) lines[i] += ", ";
      lines[i] += kSensorNames[i].second;
    }
  }
  return lines;
}

}  // namespace controller
