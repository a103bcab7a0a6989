// The live readings reader against a dispatch server whose controller
// answers from a script.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "data/Readers.h"
#include "kit/Errors.h"
#include "link/LinkError.h"
#include "support/ServerHarness.h"

namespace {

using datatest::replyText;
using datatest::ScriptedHarness;

// Outdoor, boiler flow, circuits 1..5, outputs 1, outputs 2, alarms, sensors.
std::vector<std::string> liveValues() {
  return {"20", "70", "45", "46", "47", "48", "49", "0", "0", "0", "0"};
}

struct LiveReadings : testing::Test {
  ScriptedHarness h;

  void read(const std::vector<std::string>& values) {
    h.controller->push(replyText(values));
    ReadLiveReadings(h.console);
  }
  std::vector<int> outputsOn() const {
    std::vector<int> on;
    for (int k = 1; k <= 22; ++k) {
      if (h.state.OutputState[static_cast<std::size_t>(k - 1)] != 0) on.push_back(k);
    }
    return on;
  }
};

TEST_F(LiveReadings, CompleteReplyFillsDiagramAndState) {
  h.form.Label69.setText("НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!");
  h.form.Edit3.setText("до");
  h.state.AlarmAcknowledged = true;
  auto v = liveValues();
  v[0] = "133";
  v[7] = std::to_string(0b1000'0001'1100'0000);  // OUT8, OUT1, OUT16, OUT15
  v[8] = std::to_string(0b1111'1110);            // OUT18..22, both request flags
  v[9] = "5";
  v[10] = std::to_string(0x1FF);
  read(v);

  EXPECT_EQ(h.controller->reads(), std::vector<std::string>{"k1/26244/0"});
  EXPECT_EQ(h.form.Label63.text(), "-5°C");
  EXPECT_EQ(h.form.Label10.text(), "");
  const std::array<kit::Label*, 6> flows = {&h.form.Label1,  &h.form.Label2,  &h.form.Label56,
                                            &h.form.Label60, &h.form.Label61, &h.form.Label62};
  for (std::size_t i = 0; i < flows.size(); ++i) {
    EXPECT_EQ(flows[i]->text(), v[i + 1] + "°C") << flows[i]->name();
  }
  EXPECT_EQ(h.form.Memo1.text(), v[7]);
  EXPECT_EQ(outputsOn(), (std::vector<int>{1, 8, 15, 16, 18, 19, 20, 21, 22}));
  EXPECT_EQ(h.state.ReadRequests, 0xFF);
  EXPECT_EQ(h.state.ClockReadRequest, 1);
  EXPECT_EQ(h.state.AlarmWord, 10u);  // bits 0 and 2 moved to bits 1 and 3
  EXPECT_FALSE(h.state.AlarmAcknowledged);
  EXPECT_EQ(h.state.SensorFaults, 0xFF);
  const std::array<std::string, 7> digits = {
      h.form.Label27.text(), h.form.Label28.text(), h.form.Label29.text(), h.form.Label30.text(),
      h.form.Label31.text(), h.form.Label32.text(), h.form.Label33.text()};
  EXPECT_EQ(digits, (std::array<std::string, 7>{"OUT1=1", "OUT2=0", "OUT17=0", "OUT18=1", "OUT19=1",
                                                "OUT20=1", "OUT8=1"}));
  EXPECT_EQ(h.form.Label69.text(), "");
  // The service page's reply box is cleared, the count not shown here.
  EXPECT_EQ(h.form.Memo2.lineCount(), 0u);
  EXPECT_EQ(h.form.Edit3.text(), "до");
  EXPECT_TRUE(h.timersRunning());
}

TEST_F(LiveReadings, OutdoorTemperature) {
  struct Case {
    const char* value;
    const char *red, *blue;  // Label10, Label63
  };
  const Case cases[] = {
      {"0", "0°C", ""},      {"127", "127°C", ""}, {"128", "", "-0°C"}, {"133", "", "-5°C"},
      {"254", "", "-126°C"}, {"255", "", ""},      {"300", "", ""},     {"1000", "", ""},
  };
  for (const Case& c : cases) {
    h.form.Label10.setText("старое");
    h.form.Label63.setText("старое");
    auto v = liveValues();
    v[0] = c.value;
    read(v);
    EXPECT_EQ(h.form.Label10.text(), c.red) << c.value;
    EXPECT_EQ(h.form.Label63.text(), c.blue) << c.value;
  }
}

TEST_F(LiveReadings, FlowTemperatureWithoutReadingKeepsTheLabel) {
  struct Case {
    const char* value;
    const char* shown;
  };
  const Case cases[] = {{"126", "126°C"},  {"127", "старое"}, {"200", "старое"},
                        {"255", "старое"}, {"300", "300°C"},  {"0", "0°C"}};
  for (const Case& c : cases) {
    h.form.Label2.setText("старое");
    h.form.Label62.setText("старое");
    auto v = liveValues();
    v[2] = c.value;  // circuit 1
    v[6] = c.value;  // circuit 5
    read(v);
    EXPECT_EQ(h.form.Label2.text(), c.shown) << c.value;
    EXPECT_EQ(h.form.Label62.text(), c.shown) << c.value;
  }
}

TEST_F(LiveReadings, OutputWordsAndRequestFlags) {
  auto v = liveValues();
  v[7] = "258";  // bit 8 OUT1, bit 1 OUT10
  v[8] = "193";  // bit 0 OUT17, bit 6 all settings, bit 7 clock
  read(v);
  EXPECT_EQ(outputsOn(), (std::vector<int>{1, 10, 17}));
  EXPECT_EQ(h.state.ReadRequests, 0xFF);
  EXPECT_EQ(h.state.ClockReadRequest, 1);

  // Without bit 6 the pending reads stay as they are; the clock flag follows bit 7.
  h.state.ReadRequests = 0b000101;
  v[7] = "0";
  v[8] = "32";  // OUT22
  read(v);
  EXPECT_EQ(outputsOn(), std::vector<int>{22});
  EXPECT_EQ(h.state.ReadRequests, 0b000101);
  EXPECT_EQ(h.state.ClockReadRequest, 0);
}

TEST_F(LiveReadings, AlarmWordAndAcknowledgement) {
  struct Case {
    const char* value;
    std::uint32_t word;
    bool acknowledgedAfter;  // when acknowledged before the read
  };
  const Case cases[] = {
      {"4", 8, false},      // bit 2 becomes bit 3
      {"4", 8, true},       // unchanged: the silenced sound stays silent
      {"3", 16, false},     // both boilers: kind 4
      {"65539", 16, true},  // both boilers drop bits 16 and up: same word again
      {"65536", 0x20000, false},
      {"0", 0, false},  // a change to no alarm arms the sound too
      {"0", 0, true},
      {"-1", 0x1FFF8, false},              // both boiler bits set: bits 16 and up go
      {"1073741825", 0x80000002u, false},  // bit 30 moves to bit 31
  };
  for (const Case& c : cases) {
    h.state.AlarmAcknowledged = true;
    auto v = liveValues();
    v[9] = c.value;
    read(v);
    EXPECT_EQ(h.state.AlarmWord, c.word) << c.value;
    EXPECT_EQ(h.state.AlarmAcknowledged, c.acknowledgedAfter) << c.value;
  }
}

TEST_F(LiveReadings, ReplyOfAnotherLengthChangesNothing) {
  const std::string complete = replyText(liveValues());
  const std::string wrongLength[] = {
      complete.substr(0, complete.rfind('\n')),  // 54 lines
      complete + "\n}",                          // 56 lines
      replyText(liveValues(), "\r\n", true),     // a final CR LF adds an empty 56th line
  };
  h.state.ReadRequests = 0b10;
  h.state.ClockReadRequest = 1;
  h.form.Label69.setText("НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!");
  h.form.Label1.setText("старое");
  for (const std::string& reply : wrongLength) {
    h.controller->push(reply);
    ReadLiveReadings(h.console);
    EXPECT_EQ(h.form.Label69.text(), "НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!");
    EXPECT_EQ(h.form.Label1.text(), "старое");
    EXPECT_EQ(h.state.ReadRequests, 0b10);
    EXPECT_EQ(h.state.ClockReadRequest, 1);
    EXPECT_EQ(h.form.Memo2.lineCount(), 0u);
    EXPECT_TRUE(h.timersRunning());
  }

  // A final lone LF adds no empty line: the reply is complete.
  h.controller->push(complete + "\n");
  ReadLiveReadings(h.console);
  EXPECT_EQ(h.form.Label69.text(), "");
  EXPECT_EQ(h.form.Label1.text(), "70°C");
}

TEST_F(LiveReadings, NonIntegerValueStopsTheReadAndRestartsTheTimers) {
  h.state.ReadRequests = 0;
  h.form.Label69.setText("НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!");
  auto v = liveValues();
  v[7] = "256";
  v[8] = "\"x\"";
  h.controller->push(replyText(v));
  EXPECT_THROW(ReadLiveReadings(h.console), kit::EConvertError);
  // Lines before the failing one are applied, those after it not.
  EXPECT_EQ(h.form.Label10.text(), "20°C");
  EXPECT_EQ(h.form.Memo1.text(), "256");
  EXPECT_EQ(h.state.OutputState[0], 1);
  EXPECT_EQ(h.state.ReadRequests, 0);
  EXPECT_EQ(h.form.Label69.text(), "НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!");
  EXPECT_EQ(h.form.Memo2.lineCount(), 0u);
  EXPECT_TRUE(h.timersRunning());

  // A failing controller reaches the caller the same way.
  h.form.Timer1.setEnabled(false);
  h.controller->push("!fail");
  EXPECT_THROW(ReadLiveReadings(h.console), serverlink::LinkError);
  EXPECT_TRUE(h.timersRunning());
}

TEST_F(LiveReadings, ClosedConnectionFailsBeforeTouchingAnything) {
  h.form.SQLConnection1.setConnected(false);
  h.form.Timer1.setEnabled(true);
  h.form.Timer2.setEnabled(false);
  EXPECT_THROW(ReadLiveReadings(h.console), kit::EInvalidOperation);
  EXPECT_TRUE(h.form.Timer1.enabled());
  EXPECT_FALSE(h.form.Timer2.enabled());
  EXPECT_TRUE(h.controller->reads().empty());
}

}  // namespace
