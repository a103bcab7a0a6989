#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The alarm and sensor-fault bits of the live readings, with the console's texts.
namespace controller {

// The alarm word from the raw alarm bits of a reply: when the alarms of both boilers (raw bits
// 0 and 1) come together they are replaced by kind 4, "both boilers", and bits 16 and up are
// dropped; then every bit moves up by one, so that raw bit i is kind i + 1.
std::uint32_t alarmWord(std::uint32_t rawBits);

// Raw alarm bits as the controller sends them (before alarmWord).
inline constexpr std::uint32_t kRawBoiler1Alarm = 1u << 0;
inline constexpr std::uint32_t kRawBoiler2Alarm = 1u << 1;
inline constexpr std::uint32_t kRawPressureAlarm = 1u << 2;

// Alarm kinds are bits 1..15 of the alarm word.
inline constexpr int kFirstAlarmKind = 1;
inline constexpr int kLastAlarmKind = 15;
inline constexpr int kSensorAlarmKind = 14;

// The kinds whose bits are set, in ascending order (bits 16 and up are not kinds).
std::vector<int> activeKinds(std::uint32_t word);

// The four alarm lines the console shows for a kind. Kinds 1, 2, 4 and 14 add lines that depend
// on the outputs or the sensor faults (below); kinds 0, 13 and 15 have no message of their own.
struct AlarmLines {
  std::string_view line1, line2, line3, line4;
};

// Shown on the second line while no alarm message stands there.
inline constexpr std::string_view kNoAlarms = "\t\tАварийных сообщений нет";

inline constexpr std::array<AlarmLines, 16> kAlarmTable = {{
    {"", kNoAlarms, "", ""},  // 0: no alarm shown
    {"Авария 1-го котла", "Остановлено: 1-й котел", "", ""},
    {"Авария 2-го котла", "Остановлено: 2-й котел", "", ""},
    {"Авария давления", "Остановлено: все оборудование", "", ""},
    {"Авария 2 котлов", "", "", ""},
    {"Авария подпитки", "", "проверьте водопровод", ""},
    {"Утечка метана", "", "остановлено: все оборудование", ""},
    {"Утечка СО", "", "остановлено: все котлы", ""},
    {"Затопление", "", "остановлено: подпитка, водоснабжение", ""},
    {"Пожар", "", "остановлено: все оборудование", ""},
    {"Охрана", "", "проникновение в помещение", ""},
    {"Нет газа", "", "остановлено: все котлы", ""},
    {"Нет напряжения", "", "остановлено: все оборудование", ""},
    {"", kNoAlarms, "", ""},  // 13: no message of its own
    {"Авария датчиков температуры", "", "", ""},
    {"", kNoAlarms, "", ""},  // 15: no message of its own
}};

// The headline of a kind (the first alarm line); empty for kinds without a message.
std::string_view alarmHeadline(int kind);

// The bits of kinds 13 and 15 come from raw bits the controller documents no alarm for: the
// console shows "no alarm messages" for them. They are no alarm to journal or to count.
inline constexpr std::uint32_t kMessageKinds = 0xFFFEu & ~(1u << 13) & ~(1u << 15);
// The kinds of the word that carry a message, in ascending order.
std::vector<int> messageKinds(std::uint32_t word);

// How urgent a kind is (ISA-18.2 priorities): critical where lives are at stake (fire,
// methane, carbon monoxide, the gas supply), high where the plant stops, low otherwise.
enum class AlarmPriority { Critical, High, Low };
inline constexpr std::array<AlarmPriority, 16> kAlarmPriority = {{
    AlarmPriority::Low,       // 0: no alarm
    AlarmPriority::High,      // 1: boiler 1
    AlarmPriority::High,      // 2: boiler 2
    AlarmPriority::High,      // 3: pressure
    AlarmPriority::High,      // 4: both boilers
    AlarmPriority::Low,       // 5: make-up water
    AlarmPriority::Critical,  // 6: methane
    AlarmPriority::Critical,  // 7: carbon monoxide
    AlarmPriority::High,      // 8: flooding
    AlarmPriority::Critical,  // 9: fire
    AlarmPriority::High,      // 10: intrusion
    AlarmPriority::Critical,  // 11: no gas
    AlarmPriority::High,      // 12: no power
    AlarmPriority::Low,       // 13: no message
    AlarmPriority::Low,       // 14: temperature sensors
    AlarmPriority::Low,       // 15: no message
}};
// Kinds outside 0..15 are low.
AlarmPriority alarmPriority(int kind);
// "critical", "high" or "low", as the web API names them.
std::string_view priorityKey(AlarmPriority priority);

// The conditional lines of kinds 1, 2 and 4.
inline constexpr std::string_view kBoiler1Pump = "насос 1-го котла";
inline constexpr std::string_view kBoiler2Pump = "насос 2-го котла";
inline constexpr std::string_view kReserveOn = "Включено: резервный котел";

// Sensor-fault bits: bit 0 the boiler circuit, bits 1..5 circuits 1..5, two to a line of kind
// 14. The first names end with a blank, so two faults on a line read "2 контур , 3 контур".
struct SensorPair {
  std::string_view first, second;
};
inline constexpr std::array<SensorPair, 3> kSensorNames = {{
    {"котловой контур ", "1 контур"},
    {"2 контур ", "3 контур"},
    {"4 контур ", "5 контур"},
}};
inline constexpr int kSensorCount = 6;

// The three sensor lines of kind 14 for the fault bits, as the console builds them.
std::array<std::string, 3> sensorLines(std::uint8_t faults);

}  // namespace controller
