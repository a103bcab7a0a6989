// The circuit cards: card, valve or tank, pump and the text lines, drawn
// from the circuit's settings and the output states.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "data/Readers.h"
#include "support/ConsoleHarness.h"

namespace {

using datatest::ConsoleHarness;

// What a card showed before the call; "keep" below expects it unchanged.
const char* const kOld = "старое";
// The tables below expect valve items 0, 2 to 4, 6 to 8 and 10 to 12, so reading back 5 means that
// the valve picture was left alone.
constexpr int kOldValve = 5;  // an item no rule writes
constexpr int kOldPump = 2;   // likewise
// check() turns this into kOldValve or kOldPump. The card has no such translation, so Expect::card
// must be a real item; unchanged text is expected with kOld.
constexpr int kKeep = -1;

struct Card {
  kit::StatePicture *card, *valve, *pump;
  kit::Label *line1, *line2, *line3, *line4;
};

// Numbers other than 1 to 4 get the fifth circuit's widgets. The pointers refer to members of f
// and are good only while that form lives.
Card cardOf(TForm2& f, int n) {
  switch (n) {
    case 1:
      return {&f.Image8, &f.Image9, &f.Image10, &f.Label3, &f.Label13, &f.Label14, &f.Label64};
    case 2:
      return {&f.Image14, &f.Image15, &f.Image16, &f.Label41, &f.Label42, &f.Label43, &f.Label65};
    case 3:
      return {&f.Image17, &f.Image20, &f.Image23, &f.Label47, &f.Label50, &f.Label53, &f.Label66};
    case 4:
      return {&f.Image18, &f.Image21, &f.Image24, &f.Label48, &f.Label51, &f.Label54, &f.Label67};
    default:
      return {&f.Image19, &f.Image22, &f.Image25, &f.Label49, &f.Label52, &f.Label55, &f.Label68};
  }
}

// Everything defaults to 0, so a case names just the settings that matter to it. Designated
// initialisers must keep the order of these declarations.
struct Settings {
  int valveKind = 0, circuitKind = 0, pump = 0, change = 0;
  int setTemperature = 0, minimum = 0, curve = 0;
};

struct Expect {
  int card, valve, pump;  // kKeep: unchanged
  const char *line1, *line2, *line3, *line4;
};

struct Case {
  const char* why;
  int n;
  Settings s;
  std::vector<int> on;
  Expect e;
};

struct CircuitDisplay : testing::Test {
  ConsoleHarness h;

  // Writes one circuit's settings and puts old values in its widgets, so that a later comparison
  // can tell written from untouched.
  void prepare(int n, const Settings& s, const std::vector<int>& on, int cardBefore) {
    auto& pi = h.state.ParamImage;
    // Each setting is a block of bytes indexed by circuit number: for circuit 3 the valve kind is
    // at 256 + 3 = 259 and the set temperature at 32 + 3 = 35.
    const auto at = [&](std::size_t base) -> std::uint8_t& {
      return pi[base + static_cast<std::size_t>(n)];
    };
    at(256) = static_cast<std::uint8_t>(s.valveKind);
    at(264) = static_cast<std::uint8_t>(s.circuitKind);
    at(272) = static_cast<std::uint8_t>(s.pump);
    at(280) = static_cast<std::uint8_t>(s.change);
    at(32) = static_cast<std::uint8_t>(s.setTemperature);
    at(0) = static_cast<std::uint8_t>(s.minimum);
    at(8) = static_cast<std::uint8_t>(s.curve);
    h.setOutputs(on);
    const Card c = cardOf(h.form, n);
    c.card->setItemIndex(cardBefore);
    c.valve->setItemIndex(kOldValve);
    c.pump->setItemIndex(kOldPump);
    for (kit::Label* l : {c.line1, c.line2, c.line3, c.line4}) l->setText(kOld);
  }

  // The card starts at the opposite of the expected item, 0 when 1 is expected and 1 when 0 is, so
  // a card that is never written fails. A test runs many cases on one harness, hence the full
  // preparation before each call.
  void check(const Case& k) {
    SCOPED_TRACE(k.why);
    prepare(k.n, k.s, k.on, k.e.card == 1 ? 0 : 1);
    ShowCircuit(h.console, k.n);
    const Card c = cardOf(h.form, k.n);
    EXPECT_EQ(c.card->itemIndex(), k.e.card);
    EXPECT_EQ(c.valve->itemIndex(), k.e.valve == kKeep ? kOldValve : k.e.valve);
    EXPECT_EQ(c.pump->itemIndex(), k.e.pump == kKeep ? kOldPump : k.e.pump);
    EXPECT_EQ(c.line1->text(), k.e.line1);
    EXPECT_EQ(c.line2->text(), k.e.line2);
    EXPECT_EQ(c.line3->text(), k.e.line3);
    EXPECT_EQ(c.line4->text(), k.e.line4);
  }
};

TEST_F(CircuitDisplay, CircuitsOneToFour) {
  const char* set55[] = {"Заданная", "температура: 55°C"};
  // The outputs that count depend on the circuit: 3, 9 and 10 belong to circuit 1, and 4, 11 and
  // 12 to circuit 2. With 4 and 11 on, the first case expects the running pump, item 3, and the
  // red valve, item 8. With both drives on blue wins: item 7 for a heating curve, 3 for a two-way
  // valve. With both off the items are 6 and 2.
  const Case cases[] = {
      {"heating curve: blue drive off, red on; daily change 1 on line 4",
       2,
       {.valveKind = 1, .pump = 1, .change = 4, .setTemperature = 18, .minimum = 20, .curve = 3},
       {4, 11},
       {1, 8, 3, "Погодная кривая №3", "Мин. температура: 20°C", "Отключение по Tул: 18°C",
        "Изменение: 1 суточное"}},
      {"heating curve, blue wins over red",
       4,
       {.valveKind = 1, .pump = 1, .change = 1, .setTemperature = 10, .minimum = 30, .curve = 14},
       {15, 16},
       {1, 7, 1, "Погодная кривая №14", "Мин. температура: 30°C", "Отключение по Tул: 10°C",
        "Изменение: недельное"}},
      {"heating curve, drives off",
       3,
       {.valveKind = 1, .pump = 1},
       {},
       {1, 6, 1, "Погодная кривая №0", "Мин. температура: 0°C", "Отключение по Tул: 0°C", ""}},
      {"pump only: set temperature, no change",
       1,
       {.pump = 1, .setTemperature = 55},
       {},
       {1, 0, 1, set55[0], set55[1], "", kOld}},
      {"two-way valve, both drives on: blue; change 3 has no name",
       1,
       {.valveKind = 2, .pump = 1, .change = 3, .setTemperature = 55},
       {3, 9, 10},
       {1, 3, 3, set55[0], set55[1], "Изменение: ", kOld}},
      {"two-way valve, red drive; change 8 is not 0 but has no name",
       3,
       {.valveKind = 2, .pump = 1, .change = 8, .setTemperature = 55},
       {13},
       {1, 4, 1, set55[0], set55[1], "Изменение: ", kOld}},
      {"two-way valve without pump; another circuit's drive is not ours",
       1,
       {.valveKind = 2, .change = 2, .setTemperature = 55},
       {11, 12, 4},
       {1, 2, 0, set55[0], set55[1], "Изменение: 2 суточное", kOld}},
      {"hot water, tank output on",
       2,
       {.circuitKind = 1, .pump = 1, .change = 1, .setTemperature = 55},
       {4},
       {1, 11, 0, set55[0], set55[1], "Изменение: недельное", kOld}},
      {"hot water, output off",
       2,
       {.circuitKind = 1, .setTemperature = 55},
       {},
       {1, 10, 0, set55[0], set55[1], "", kOld}},
      {"recirculation, output on: line 3 emptied",
       3,
       {.circuitKind = 2, .pump = 1, .change = 4, .setTemperature = 55},
       {5},
       {1, 12, 0, set55[0], set55[1], "", kOld}},
      {"recirculation, output off",
       4,
       {.circuitKind = 2, .setTemperature = 55},
       {},
       {1, 10, 0, set55[0], set55[1], "", kOld}},
      {"pump byte 2 leaves the pump and writes no set temperature",
       1,
       {.pump = 2, .setTemperature = 55},
       {3},
       {1, 0, kKeep, kOld, kOld, kOld, kOld}},
      {"unknown circuit kind: card only",
       2,
       {.valveKind = 2, .circuitKind = 3, .pump = 1},
       {4},
       {1, kKeep, kKeep, kOld, kOld, kOld, kOld}},
      {"unknown valve kind: pump only",
       2,
       {.valveKind = 3, .pump = 1},
       {4},
       {1, kKeep, 3, kOld, kOld, kOld, kOld}},
      {"all clear: lines and card emptied, pictures kept",
       1,
       {.change = 4, .setTemperature = 55},
       {3, 9},
       {0, kKeep, kKeep, "", "", "", ""}},
  };
  // The card is on when valve kind, circuit kind or pump is not 0. The last case has a change and
  // a set temperature and still expects card item 0.
  for (const Case& k : cases) check(k);
}

// Circuit 5 has rules of its own: valve kind 2 turns the card on but leaves the valve picture, a
// change is never shown, and output 7 means running. Only recirculation writes the valve picture,
// item 12 when on and 10 when off.
TEST_F(CircuitDisplay, CircuitFive) {
  const char* set37[] = {"Заданная", "температура: 37°C"};
  const Case cases[] = {
      {"valve kind 2, no pump, heating: card and blank pump only",
       5,
       {.valveKind = 2, .setTemperature = 37},
       {},
       {1, kKeep, 0, kOld, kOld, kOld, kOld}},
      {"heating with pump running; line 3 untouched",
       5,
       {.pump = 1, .change = 4, .setTemperature = 37},
       {7},
       {1, kKeep, 3, set37[0], set37[1], kOld, kOld}},
      {"heating, pump stopped; valve kind never read",
       5,
       {.valveKind = 1, .pump = 1, .setTemperature = 37},
       {},
       {1, kKeep, 1, set37[0], set37[1], kOld, kOld}},
      {"pump byte 2",
       5,
       {.pump = 2, .setTemperature = 37},
       {7},
       {1, kKeep, kKeep, kOld, kOld, kOld, kOld}},
      {"hot water: no rule beyond card and pump",
       5,
       {.circuitKind = 1, .pump = 1, .setTemperature = 37},
       {7},
       {1, kKeep, kKeep, kOld, kOld, kOld, kOld}},
      {"recirculation running",
       5,
       {.circuitKind = 2, .pump = 1, .setTemperature = 37},
       {7},
       {1, 12, 0, set37[0], set37[1], "", kOld}},
      {"recirculation off",
       5,
       {.circuitKind = 2, .setTemperature = 37},
       {},
       {1, 10, 0, set37[0], set37[1], "", kOld}},
      {"all clear; Label68 never written",
       5,
       {.change = 1, .setTemperature = 37},
       {},
       {0, kKeep, kKeep, "", "", "", kOld}},
  };
  for (const Case& k : cases) check(k);
}

TEST_F(CircuitDisplay, OtherNumbersChangeNothing) {
  for (int n = 1; n <= 5; ++n) prepare(n, {.valveKind = 2, .pump = 1, .change = 1}, {}, 0);
  // Filled after prepare(), which writes bytes of its own. With every setting at 1, a number
  // wrongly taken for a circuit would have something to draw.
  h.state.ParamImage.fill(1);
  h.setOutputs({3, 4, 5, 6, 7, 9, 10});
  // 0 and 6 lie just outside the range 1 to 5, and 261 is 256 + 5, which would pass for circuit 5
  // if the number were cut to a byte first.
  for (int n : {0, 6, -1, 261}) ShowCircuit(h.console, n);
  for (int n = 1; n <= 5; ++n) {
    const Card c = cardOf(h.form, n);
    EXPECT_EQ(c.card->itemIndex(), 0) << n;
    EXPECT_EQ(c.valve->itemIndex(), kOldValve) << n;
    EXPECT_EQ(c.pump->itemIndex(), kOldPump) << n;
    for (kit::Label* l : {c.line1, c.line2, c.line3, c.line4}) EXPECT_EQ(l->text(), kOld) << n;
  }
}

}  // namespace
