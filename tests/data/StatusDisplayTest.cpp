// The status display: boilers, pumps, reserve boiler, valves, the alarm
// indicator, the rotating alarm lines and the alarm sound.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "data/Readers.h"
#include "support/ConsoleHarness.h"

namespace {

using datatest::ConsoleHarness;

// Shown on the second line, Label35, while the other three stay empty. The two leading tabs are
// part of the compared text.
const std::string kNoAlarms = "\t\tАварийных сообщений нет";

// Tests set the state bytes, outputs and alarm word directly and then call ShowStatus, so no reply
// has to be read first.
struct StatusDisplay : testing::Test {
  ConsoleHarness h;

  // Top to bottom, Label34 to Label37; the expected arrays in the tests use this order.
  std::array<std::string, 4> lines() const {
    return {h.form.Label34.text(), h.form.Label35.text(), h.form.Label36.text(),
            h.form.Label37.text()};
  }
  // Puts a known text on all four lines, so that a line emptied by ShowStatus differs from one it
  // skipped.
  void setLines(const std::string& text) {
    for (kit::Label* l : {&h.form.Label34, &h.form.Label35, &h.form.Label36, &h.form.Label37}) {
      l->setText(text);
    }
  }
  std::array<int, 4> boilerItems() const {
    return {h.form.Image3.itemIndex(), h.form.Image4.itemIndex(), h.form.Image5.itemIndex(),
            h.form.Image6.itemIndex()};
  }
};

// Byte 264 holds the boiler count and byte 256 the kind, where 2 means two-stage. Item 0 is a
// boiler not in service and 1 one at rest. For burners (Image3, Image4) 2 is the first stage and 3
// both stages; for pumps (Image5, Image6) 3 means running.
TEST_F(StatusDisplay, BoilersBurnersAndPumpsFollowTheBoilerCountAndKind) {
  struct Case {
    int boilers, kind;
    std::vector<int> on;
    std::array<int, 4> items;  // Image3, Image4, Image5, Image6
    const char* why;
  };
  // OUT18 changes its meaning with the kind: with two-stage boilers it is the second stage of
  // boiler 1, with two single-stage boilers it is the burner of boiler 2. OUT1 and OUT2 are the
  // pumps.
  const Case cases[] = {
      {0, 2, {1, 2, 17, 18, 19, 20}, {0, 0, 0, 0}, "no boiler in service draws nothing"},
      {1, 2, {17, 18}, {3, 0, 1, 0}, "one two-stage boiler, both stages"},
      {1, 2, {17, 1}, {2, 0, 3, 0}, "first stage only; pump running"},
      {1, 2, {18}, {1, 0, 1, 0}, "second stage shows only with the first"},
      {1, 0, {17, 18}, {2, 0, 1, 0}, "single-stage boiler has no second stage"},
      {2, 2, {19, 20, 2}, {1, 3, 1, 3}, "two-stage: boiler 2 burns on OUT19/OUT20"},
      {2, 2, {18}, {1, 1, 1, 1}, "two-stage: OUT18 alone lights nothing"},
      {2, 2, {19}, {1, 2, 1, 1}, "two-stage boiler 2, first stage"},
      {2, 1, {18}, {1, 2, 1, 1}, "single-stage: boiler 2 burns on OUT18"},
      {2, 1, {17, 19, 20}, {2, 1, 1, 1}, "single-stage: OUT19/OUT20 are not boiler 2"},
  };
  for (const Case& c : cases) {
    h.state.ParamImage[264] = static_cast<std::uint8_t>(c.boilers);
    h.state.ParamImage[256] = static_cast<std::uint8_t>(c.kind);
    // Outputs left out of the list count as off, so no row inherits those of the row before.
    h.setOutputs(c.on);
    ShowStatus(h.console);
    EXPECT_EQ(boilerItems(), c.items) << c.why;
  }
}

TEST_F(StatusDisplay, AnotherBoilerCountLeavesThePictures) {
  h.state.ParamImage[264] = 2;
  // Burner and pump of boiler 1 run, which gives items 2 and 3. Had the count of 3 been drawn with
  // all outputs off, both would have dropped to 1.
  h.setOutputs({17, 1});
  ShowStatus(h.console);
  const auto before = boilerItems();
  h.state.ParamImage[264] = 3;
  h.setOutputs({});
  ShowStatus(h.console);
  EXPECT_EQ(boilerItems(), before);
}

TEST_F(StatusDisplay, SetTemperatureReserveBoilerAndValves) {
  struct Case {
    int reserve;
    std::vector<int> on;
    // Image13 stands before Image12 here: the columns follow outputs 8 and 22, where item 1 is
    // open and 2 closed.
    int image11, image13, image12;
  };
  // Image11 shows 0 when the reserve boiler is not selected, 1 when it is selected and at rest,
  // and 2 when it is selected and OUT21 is on.
  const Case cases[] = {
      {0, {21, 8, 22}, 0, 1, 1},                      // not selected: running output ignored
      {1, {}, 1, 2, 2},                               // selected, at rest; valves closed
      {1, {21}, 2, 2, 2},        {2, {21}, 0, 2, 2},  // only exactly 1 means selected
      {1, {8}, 1, 1, 2},         {1, {22}, 1, 2, 1},
  };
  for (const Case& c : cases) {
    h.state.ParamImage[154] = static_cast<std::uint8_t>(c.reserve);
    h.setOutputs(c.on);
    ShowStatus(h.console);
    EXPECT_EQ(h.form.Image11.itemIndex(), c.image11) << c.reserve;
    EXPECT_EQ(h.form.Image13.itemIndex(), c.image13);
    EXPECT_EQ(h.form.Image12.itemIndex(), c.image12);
  }
  h.state.ParamImage[32] = 70;
  ShowStatus(h.console);
  EXPECT_EQ(h.form.Label74.text(), "Заданная температура: 70°C");
}

TEST_F(StatusDisplay, NoAlarmClearsTheLinesAndHidesTheIndicator) {
  // The indicator and its count start visible, so the checks below prove that ShowStatus hides
  // them.
  h.form.Circle1.setVisible(true);
  h.form.Label38.setVisible(true);
  setLines("старое");
  ShowStatus(h.console);
  EXPECT_EQ(lines(), (std::array<std::string, 4>{"", kNoAlarms, "", ""}));
  EXPECT_FALSE(h.form.Circle1.visible());
  EXPECT_FALSE(h.form.Label38.visible());
  EXPECT_EQ(h.state.AlarmCursor, 0);
  EXPECT_EQ(h.form.MediaPlayer1.playCount(), 0);
}

TEST_F(StatusDisplay, SingleAlarmRepeatsAndSoundsUntilAcknowledged) {
  // Bit k of the alarm word stands for alarm kind k, so this is kind 5.
  h.state.AlarmWord = 1u << 5;
  for (int refresh = 1; refresh <= 3; ++refresh) {
    ShowStatus(h.console);
    EXPECT_EQ(lines(),
              (std::array<std::string, 4>{"Авария подпитки", "", "проверьте водопровод", ""}));
    EXPECT_TRUE(h.form.Circle1.visible());
    EXPECT_EQ(h.form.Label38.text(), "1");
    // With a single alarm the cursor comes back to the same kind, and the sound starts anew each
    // time until it is acknowledged.
    EXPECT_EQ(h.form.MediaPlayer1.playCount(), refresh);  // restarted at every refresh
  }
  EXPECT_EQ(h.form.MediaPlayer1.fileName(), "БКС.wav");
  EXPECT_TRUE(h.form.MediaPlayer1.playing());

  // Acknowledging prevents further starts, so the count stays at 3, but it does not stop the sound
  // already playing.
  h.state.AlarmAcknowledged = true;
  ShowStatus(h.console);
  EXPECT_EQ(h.form.MediaPlayer1.playCount(), 3);
  EXPECT_TRUE(h.form.MediaPlayer1.playing());  // plays out, not stopped
}

TEST_F(StatusDisplay, SeveralAlarmsTakeTurns) {
  // The cursor starts at 0 and moves up to the next set bit, wrapping at the end: 3, 9, 3, 9 over
  // the four refreshes. The count shows both alarms each time.
  h.state.AlarmWord = (1u << 3) | (1u << 9);
  std::vector<std::string> headlines;
  for (int refresh = 0; refresh < 4; ++refresh) {
    ShowStatus(h.console);
    headlines.push_back(h.form.Label34.text());
    EXPECT_EQ(h.form.Label38.text(), "2");
  }
  EXPECT_EQ(headlines,
            (std::vector<std::string>{"Авария давления", "Пожар", "Авария давления", "Пожар"}));

  // Kind 1 after kind 5: the cursor moves up from 5 and wraps to 1.
  h.state.AlarmWord = (1u << 1) | (1u << 5);
  // No bit is set above 5, so the search passes the top kind and continues from the bottom, where
  // it finds 1.
  h.state.AlarmCursor = 5;
  // With OUT1 off the third line names the pump of boiler 1; with OUT1 on that line stays empty.
  h.setOutputs({});
  ShowStatus(h.console);
  EXPECT_EQ(h.state.AlarmCursor, 1);
  EXPECT_EQ(lines(), (std::array<std::string, 4>{"Авария 1-го котла", "Остановлено: 1-й котел",
                                                 "насос 1-го котла", ""}));
}

TEST_F(StatusDisplay, AlarmLinesOfEachKind) {
  struct Case {
    int kind;
    std::vector<int> on;
    std::array<std::string, 4> lines;
  };
  const std::string reserve = "Включено: резервный котел";
  // The reserve boiler line appears when OUT21 is on. It takes the fourth line for kinds 1 and 2,
  // but the third for kind 4. OUT1 has no effect on the pump line of boiler 2. Kinds 13 and 15
  // have no text of their own and fall back to the no-alarm line.
  const Case cases[] = {
      {1, {1, 21}, {"Авария 1-го котла", "Остановлено: 1-й котел", "", reserve}},
      {2, {}, {"Авария 2-го котла", "Остановлено: 2-й котел", "насос 2-го котла", ""}},
      {2, {1, 21}, {"Авария 2-го котла", "Остановлено: 2-й котел", "насос 2-го котла", reserve}},
      {3, {}, {"Авария давления", "Остановлено: все оборудование", "", ""}},
      {4, {21}, {"Авария 2 котлов", "", reserve, ""}},
      {4, {}, {"Авария 2 котлов", "", "", ""}},
      {6, {}, {"Утечка метана", "", "остановлено: все оборудование", ""}},
      {7, {}, {"Утечка СО", "", "остановлено: все котлы", ""}},
      {8, {}, {"Затопление", "", "остановлено: подпитка, водоснабжение", ""}},
      {10, {}, {"Охрана", "", "проникновение в помещение", ""}},
      {11, {}, {"Нет газа", "", "остановлено: все котлы", ""}},
      {12, {}, {"Нет напряжения", "", "остановлено: все оборудование", ""}},
      {13, {}, {"", kNoAlarms, "", ""}},
      {15, {}, {"", kNoAlarms, "", ""}},
  };
  for (const Case& c : cases) {
    h.state.AlarmWord = 1u << c.kind;
    // Each row starts its search from the bottom, independent of the kind shown before.
    h.state.AlarmCursor = 0;
    h.setOutputs(c.on);
    setLines("старое");
    ShowStatus(h.console);
    EXPECT_EQ(lines(), c.lines) << "kind " << c.kind;
  }
}

TEST_F(StatusDisplay, KindsWithoutMessageStillCountAndSound) {
  h.state.AlarmWord = 1u << 13;
  ShowStatus(h.console);
  // The lines report no alarms although the indicator, the count and the sound treat bit 13 as
  // one.
  EXPECT_EQ(lines(), (std::array<std::string, 4>{"", kNoAlarms, "", ""}));
  EXPECT_TRUE(h.form.Circle1.visible());
  EXPECT_EQ(h.form.Label38.text(), "1");
  EXPECT_EQ(h.form.MediaPlayer1.playCount(), 1);
}

TEST_F(StatusDisplay, HighAlarmBitsShowTheIndicatorButNoKind) {
  // Three bits are set, but only bit 2 lies within the kinds 0 to 15 that are counted and shown.
  h.state.AlarmWord = (1u << 16) | (1u << 31) | (1u << 2);
  ShowStatus(h.console);
  EXPECT_EQ(h.form.Label38.text(), "1");  // bits 16 and up are not counted
  EXPECT_EQ(h.state.AlarmCursor, 2);

  h.state.AlarmWord = 1u << 16;
  ShowStatus(h.console);
  // The indicator depends on the whole word being nonzero, whereas count, cursor and sound depend
  // on the low 16 bits. That is how it can be visible with a count of 0.
  EXPECT_TRUE(h.form.Circle1.visible());
  EXPECT_EQ(h.form.Label38.text(), "0");
  EXPECT_EQ(h.state.AlarmCursor, 0);
  EXPECT_EQ(lines(), (std::array<std::string, 4>{"", kNoAlarms, "", ""}));
  EXPECT_EQ(h.form.MediaPlayer1.playCount(), 1);  // only the first call sounded
}

TEST_F(StatusDisplay, SensorFaultList) {
  struct Case {
    int faults;
    std::array<std::string, 3> lines;  // Label35..Label37
  };
  // Bit 0 is the boiler circuit and bit n circuit n, two to a line: bits 0 and 1, 2 and 3, 4 and
  // 5. The first name of a pair carries a trailing blank, kept even when it stands alone, and a
  // comma joins the two. 0b101000 has bits 3 and 5, so it fills the second half of two lines.
  const Case cases[] = {
      {0b000011, {"котловой контур , 1 контур", "", ""}},
      {0b000010, {"1 контур", "", ""}},
      {0b000001, {"котловой контур ", "", ""}},
      {0b001100, {"", "2 контур , 3 контур", ""}},
      {0b101000, {"", "3 контур", "5 контур"}},
      {0b010000, {"", "", "4 контур "}},
      {0b11000000, {"", "", ""}},  // bits 6 and 7 name no sensor
  };
  h.state.AlarmWord = 1u << 14;
  for (const Case& c : cases) {
    h.state.SensorFaults = static_cast<std::uint8_t>(c.faults);
    ShowStatus(h.console);
    EXPECT_EQ(lines(), (std::array<std::string, 4>{"Авария датчиков температуры", c.lines[0],
                                                   c.lines[1], c.lines[2]}))
        << c.faults;
  }
}

TEST_F(StatusDisplay, LinkLostMessageKeepsTheAlarmLines) {
  // Any text in Label69 marks the link as lost; ShowStatus then leaves the alarm lines alone.
  h.form.Label69.setText("НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!");
  setLines("старое");
  h.state.AlarmWord = 1u << 9;
  ShowStatus(h.console);
  EXPECT_EQ(lines(), (std::array<std::string, 4>{"старое", "старое", "старое", "старое"}));
  EXPECT_TRUE(h.form.Circle1.visible());
  // The alarm is still processed behind the message: the cursor moves to kind 9 and the sound
  // starts.
  EXPECT_EQ(h.state.AlarmCursor, 9);
  EXPECT_EQ(h.form.MediaPlayer1.playCount(), 1);

  // Without alarms the other lines are emptied, the second keeps its text.
  h.state.AlarmWord = 0;
  ShowStatus(h.console);
  // The no-alarm text is held back while the link message stands, so the second line is left as it
  // was.
  EXPECT_EQ(lines(), (std::array<std::string, 4>{"", "старое", "", ""}));
  EXPECT_FALSE(h.form.Circle1.visible());
}

}  // namespace
