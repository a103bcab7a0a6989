#include "sim/Settings.h"

#include "sim/TempByte.h"

namespace sim {

Settings defaultSettings() {
  Settings s;
  // set, min, hysteresis, curve, flag, valve kind, circuit kind, pump, active change, name
  s.circuits[0] = {18, 25, 2, 6, false, 1, 0, 1, 0, "Отопление 1"};
  s.circuits[1] = {60, 30, 3, 0, false, 2, 0, 1, 4, "Отопление 2"};
  s.circuits[2] = {55, 40, 5, 0, false, 0, 1, 1, 0, "ГВС"};
  s.circuits[3] = {50, 40, 3, 0, false, 0, 2, 1, 1, "ГВС циркуляция"};
  s.circuits[4] = {35, 20, 2, 0, false, 0, 0, 1, 0, "Вентиляция"};
  // Night setback 22:00..06:00 to 15 °C; a second daily change not set up; weekend setback.
  s.dailyChange1 = {15, 22, 0, 6, 0};
  s.dailyChange2 = {encodeTemperature(0), 0, 0, 0, 0};
  s.weeklyChange = {16, 18, 0, 6, 0, 5, 1};
  return s;
}

}  // namespace sim
