// The circuit cards in the lower half of the diagram: card background, valve
// or tank picture, pump picture and up to four text lines per circuit.
#include <array>
#include <cstdint>
#include <string>

#include "data/Outputs.h"
#include "data/Readers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"

namespace {

using data::outputOn;

// Groups of the parameter image; byte base + n belongs to circuit n.
constexpr std::size_t kMinimum = 0, kCurve = 8, kSetTemperature = 32, kValveKind = 256,
                      kCircuitKind = 264, kPump = 272, kChange = 280;

// Picture items.
constexpr int kNoCard = 0, kCard = 1;
constexpr int kBlank = 0;
constexpr int kTwoWay = 2, kTwoWayBlue = 3, kTwoWayRed = 4;
constexpr int kThreeWay = 6, kThreeWayBlue = 7, kThreeWayRed = 8;
constexpr int kTank = 10, kHotWater = 11, kRecirculation = 12;
constexpr int kPumpStopped = 1, kPumpRunning = 3;

// Names of the active temperature change, by its bits modulo 8; a name only
// when exactly one change is active.
constexpr std::array<const char*, 8> kChangeNames = {"",           "недельное", "2 суточное", "",
                                                     "1 суточное", "",          "",           ""};

struct Card {
  kit::StatePicture& card;
  kit::StatePicture& valve;
  kit::StatePicture& pump;
  kit::Label& line1;
  kit::Label& line2;
  kit::Label& line3;
  kit::Label* line4;  // none on card 5
};

Card cardOf(TForm2& f, int n) {
  switch (n) {
    case 1:
      return {f.Image8, f.Image9, f.Image10, f.Label3, f.Label13, f.Label14, &f.Label64};
    case 2:
      return {f.Image14, f.Image15, f.Image16, f.Label41, f.Label42, f.Label43, &f.Label65};
    case 3:
      return {f.Image17, f.Image20, f.Image23, f.Label47, f.Label50, f.Label53, &f.Label66};
    case 4:
      return {f.Image18, f.Image21, f.Image24, f.Label48, f.Label51, f.Label54, &f.Label67};
    default:
      return {f.Image19, f.Image22, f.Image25, f.Label49, f.Label52, f.Label55, nullptr};
  }
}

// The circuit's byte of one group.
struct Settings {
  const ConsoleState& state;
  int n;
  std::uint8_t operator[](std::size_t base) const {
    return state.ParamImage[base + static_cast<std::size_t>(n)];
  }
};

std::string degrees(std::uint8_t value) { return std::to_string(value) + "°C"; }

void showSetTemperature(const Card& c, const Settings& p) {
  c.line1.setText("Заданная");
  c.line2.setText("температура: " + degrees(p[kSetTemperature]));
}

std::string changeLine(const Settings& p) {
  if (p[kChange] == 0) return "";
  return std::string("Изменение: ") + kChangeNames[p[kChange] % 8];
}

// Step 1 of both rule sets: a circuit with nothing configured shows no card.
bool showAllClear(const Card& c, const Settings& p) {
  if (p[kValveKind] != 0 || p[kCircuitKind] != 0 || p[kPump] != 0) return false;
  c.line1.setText("");
  c.line2.setText("");
  c.line3.setText("");
  if (c.line4 != nullptr) c.line4->setText("");
  c.card.setItemIndex(kNoCard);
  return true;
}

// Circuits 1..4: pump output OUT(n+2), valve drives red OUT(2n+7) and blue
// OUT(2n+8).
void showCircuit1To4(const Card& c, const ConsoleState& s, int n) {
  const Settings p{s, n};
  if (showAllClear(c, p)) return;
  c.card.setItemIndex(kCard);
  if (p[kPump] == 0) c.pump.setItemIndex(kBlank);
  const bool pumpOn = outputOn(s, n + 2);
  switch (p[kCircuitKind]) {
    case 0:
      if (p[kPump] == 1) {
        c.pump.setItemIndex(pumpOn ? kPumpRunning : kPumpStopped);
        if (p[kValveKind] == 0) {
          showSetTemperature(c, p);
          c.line3.setText(changeLine(p));
        }
      }
      break;
    case 1:
      c.valve.setItemIndex(pumpOn ? kHotWater : kTank);
      c.pump.setItemIndex(kBlank);
      showSetTemperature(c, p);
      c.line3.setText(changeLine(p));
      return;
    case 2:
      c.valve.setItemIndex(pumpOn ? kRecirculation : kTank);
      c.pump.setItemIndex(kBlank);
      showSetTemperature(c, p);
      c.line3.setText("");
      return;
    default:
      return;
  }

  // The blue drive wins when both are on.
  const bool red = outputOn(s, 2 * n + 7);
  const bool blue = outputOn(s, 2 * n + 8);
  switch (p[kValveKind]) {
    case 0:
      c.valve.setItemIndex(kBlank);
      break;
    case 1:
      c.valve.setItemIndex(blue ? kThreeWayBlue : red ? kThreeWayRed : kThreeWay);
      c.line2.setText("Мин. температура: " + degrees(p[kMinimum]));
      c.line3.setText("Отключение по Tул: " + degrees(p[kSetTemperature]));
      c.line1.setText("Погодная кривая №" + std::to_string(p[kCurve]));
      c.line4->setText(changeLine(p));
      break;
    case 2:
      c.valve.setItemIndex(blue ? kTwoWayBlue : red ? kTwoWayRed : kTwoWay);
      showSetTemperature(c, p);
      c.line3.setText(changeLine(p));
      break;
    default:
      break;
  }
}

// Circuit 5 has no valve drive outputs, no change line and no fourth line;
// its pump output is OUT7.
void showCircuit5(const Card& c, const ConsoleState& s) {
  const Settings p{s, 5};
  if (showAllClear(c, p)) return;
  c.card.setItemIndex(kCard);
  if (p[kPump] == 0) c.pump.setItemIndex(kBlank);
  const bool pumpOn = outputOn(s, 7);
  switch (p[kCircuitKind]) {
    case 0:
      if (p[kPump] != 1) return;
      c.pump.setItemIndex(pumpOn ? kPumpRunning : kPumpStopped);
      showSetTemperature(c, p);
      return;
    case 2:
      c.valve.setItemIndex(pumpOn ? kRecirculation : kTank);
      c.pump.setItemIndex(kBlank);
      showSetTemperature(c, p);
      c.line3.setText("");
      return;
    default:
      return;  // kind 1 and others: card and pump rule only
  }
}

}  // namespace

void ShowCircuit(Console& console, std::int32_t n) {
  if (n < 1 || n > 5) return;
  const Card card = cardOf(*console.Form2, n);
  if (n == 5) {
    showCircuit5(card, console.state);
  } else {
    showCircuit1To4(card, console.state, n);
  }
}
