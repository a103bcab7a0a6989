#pragma once
// The texts of the alarm lines, by alarm kind (bit of the alarm word).
#include <array>
#include <string>
#include <string_view>

#include "kit/MediaPlayer.h"

namespace data {

// The alarm sound, named by its bare name.
inline constexpr std::string_view kAlarmSound = "БКС.wav";

// Starts the alarm sound from its beginning, whatever was playing.
inline void restartAlarmSound(kit::MediaPlayer& player) {
  player.stop();
  player.setFileName(std::string(kAlarmSound));
  player.play();
}
// Shown on the second line while no alarm message stands there.
inline constexpr std::string_view kNoAlarms = "\t\tАварийных сообщений нет";

// Fixed lines of one kind. Kinds 1, 2, 4 and 14 add lines that depend on the
// outputs or the sensor faults; the status display fills those in.
struct AlarmLines {
  std::string_view line1, line2, line3, line4;
};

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

// The conditional lines of kinds 1, 2 and 4.
inline constexpr std::string_view kBoiler1Pump = "насос 1-го котла";
inline constexpr std::string_view kBoiler2Pump = "насос 2-го котла";
inline constexpr std::string_view kReserveOn = "Включено: резервный котел";

// Kind 14: the faulty sensors, two to a line. The first names end with a
// blank, so two faults read "2 контур , 3 контур".
struct SensorPair {
  std::string_view first, second;
};
inline constexpr std::array<SensorPair, 3> kSensorNames = {{
    {"котловой контур ", "1 контур"},
    {"2 контур ", "3 контур"},
    {"4 контур ", "5 контур"},
}};

}  // namespace data
