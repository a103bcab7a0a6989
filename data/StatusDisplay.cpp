// The upper half of the diagram: boilers, burners, pumps, reserve boiler,
// valves, the boiler circuit's set temperature, the alarm indicator, the
// rotating alarm lines and the alarm sound.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "controller/Alarms.h"
#include "data/AlarmSound.h"
#include "data/Outputs.h"
#include "data/Readers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"

namespace {

using data::outputOn;

constexpr std::size_t kSetTemperatureByte = 32, kReserveByte = 154, kBoilerKindByte = 256,
                      kBoilersByte = 264;
constexpr std::uint8_t kTwoStageBurners = 2;

// Boiler picture items: 1 at rest, 2 one burner stage, 3 two stages.
int boilerItem(const ConsoleState& s, bool twoStage, int firstStage, int secondStage) {
  if (!outputOn(s, firstStage)) return 1;
  return twoStage && outputOn(s, secondStage) ? 3 : 2;
}

// Pump picture items: 1 stopped, 3 running.
int pumpItem(const ConsoleState& s, int output) { return outputOn(s, output) ? 3 : 1; }

void showBoilers(TForm2& form, const ConsoleState& s) {
  const std::uint8_t boilers = s.ParamImage[kBoilersByte];
  const bool twoStage = s.ParamImage[kBoilerKindByte] == kTwoStageBurners;
  if (boilers > 2) return;  // not a number of boilers: leave the pictures
  // Single-stage boilers: OUT17 burns boiler 1 and OUT18 boiler 2; two-stage
  // boilers use OUT17/18 for boiler 1 and OUT19/20 for boiler 2.
  const int secondBurner = twoStage ? 19 : 18;
  form.Image3.setItemIndex(boilers >= 1 ? boilerItem(s, twoStage, 17, 18) : 0);
  form.Image5.setItemIndex(boilers >= 1 ? pumpItem(s, 1) : 0);
  form.Image4.setItemIndex(boilers == 2 ? boilerItem(s, twoStage, secondBurner, 20) : 0);
  form.Image6.setItemIndex(boilers == 2 ? pumpItem(s, 2) : 0);
}

void showReserveAndValves(TForm2& form, const ConsoleState& s) {
  if (s.ParamImage[kReserveByte] == 1) {
    form.Image11.setItemIndex(outputOn(s, 21) ? 2 : 1);
  } else {
    form.Image11.setItemIndex(0);
  }
  form.Image13.setItemIndex(outputOn(s, 8) ? 1 : 2);
  form.Image12.setItemIndex(outputOn(s, 22) ? 1 : 2);
}

void showIndicator(TForm2& form, const ConsoleState& s) {
  if (s.AlarmWord == 0) {
    form.Label34.setText("");
    form.Label36.setText("");
    form.Label37.setText("");
    // The link-lost message stands over the second line; leave it.
    if (form.Label69.text().empty()) form.Label35.setText(std::string(controller::kNoAlarms));
    form.Circle1.setVisible(false);
    form.Label38.setVisible(false);
    return;
  }
  form.Circle1.setVisible(true);
  form.Label38.setVisible(true);
  form.Label38.setText(std::to_string(std::popcount(s.AlarmWord & 0xFFFEu)));
}

// Moves to the next active kind above the cursor, wrapping from 15 to 1;
// 0 when no kind 1..15 is active.
std::uint8_t nextCursor(std::uint8_t cursor, std::uint32_t word) {
  unsigned c = cursor;
  do {
    ++c;
  } while (((word >> (c % 16)) & 1u) == 0 && c < 32);
  return static_cast<std::uint8_t>(c % 16);
}

std::array<std::string, 4> alarmLines(const ConsoleState& s, std::uint8_t kind) {
  const controller::AlarmLines& fixed = controller::kAlarmTable[kind];
  std::array<std::string, 4> lines = {std::string(fixed.line1), std::string(fixed.line2),
                                      std::string(fixed.line3), std::string(fixed.line4)};
  const std::string reserve = outputOn(s, 21) ? std::string(controller::kReserveOn) : std::string();
  switch (kind) {
    case 1:
      lines[2] = outputOn(s, 1) ? "" : std::string(controller::kBoiler1Pump);
      lines[3] = reserve;
      break;
    case 2:
      lines[2] = outputOn(s, 2) ? "" : std::string(controller::kBoiler2Pump);
      lines[3] = reserve;
      break;
    case 4:
      lines[2] = reserve;
      break;
    case 14: {
      const auto sensors = controller::sensorLines(s.SensorFaults);
      std::copy(sensors.begin(), sensors.end(), lines.begin() + 1);
      break;
    }
    default:
      break;
  }
  return lines;
}

}  // namespace

void ShowStatus(Console& console) {
  TForm2& form = *console.Form2;
  ConsoleState& s = console.state;

  showBoilers(form, s);
  form.Label74.setText(
      "Заданная температура: " + std::to_string(s.ParamImage[kSetTemperatureByte]) + "°C");
  showReserveAndValves(form, s);
  showIndicator(form, s);

  s.AlarmCursor = nextCursor(s.AlarmCursor, s.AlarmWord);

  if (form.Label69.text().empty()) {
    const auto lines = alarmLines(s, s.AlarmCursor);
    form.Label34.setText(lines[0]);
    form.Label35.setText(lines[1]);
    form.Label36.setText(lines[2]);
    form.Label37.setText(lines[3]);
  }

  // Restarted at every refresh until the operator silences it.
  if (s.AlarmCursor != 0 && !s.AlarmAcknowledged) {
    data::restartAlarmSound(form.MediaPlayer1);
  }
}
