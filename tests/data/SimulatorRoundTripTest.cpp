// The readers against the dispatch server with its built-in controller
// simulator: what the simulator sends, the console shows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "data/Readers.h"
#include "link/DSClient1.h"
#include "sim/Simulator.h"
#include "support/ServerHarness.h"

namespace {

using datatest::kLogin;
using datatest::ServerHarness;

// Wednesday, 6 March 2024, 08:15:30.
std::chrono::local_seconds fixedTime() {
  using namespace std::chrono;
  return local_days{year{2024} / March / 6} + hours{8} + minutes{15} + seconds{30};
}

struct SimulatorRoundTrip : testing::Test {
  ServerHarness h{nullptr, fixedTime};

  void steer(const nlohmann::json& patch) { h.simulator()->controller(kLogin).control(patch); }
};

TEST_F(SimulatorRoundTrip, LiveReadingsFromTheSimulator) {
  steer({{"outdoor", 133}, {"alarmBits", 3}, {"sensorFaults", 6}});
  h.form.Label69.setText("НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!");
  ReadLiveReadings(h.console);
  EXPECT_EQ(h.form.Label63.text(), "-5°C");
  EXPECT_EQ(h.form.Label10.text(), "");
  EXPECT_EQ(h.state.AlarmWord, 16u);  // both boilers
  EXPECT_EQ(h.state.SensorFaults, 6);
  EXPECT_EQ(h.form.Label69.text(), "");
  EXPECT_FALSE(h.form.Label1.text().empty());
  EXPECT_TRUE(h.timersRunning());

  steer({{"outdoor", 255}});
  ReadLiveReadings(h.console);
  EXPECT_EQ(h.form.Label63.text(), "");
  EXPECT_EQ(h.form.Label10.text(), "");

  // The status display draws what was read: bit 8 of the reply is kind 9.
  steer({{"alarmBits", 256}});
  ReadLiveReadings(h.console);
  ShowStatus(h.console);
  EXPECT_EQ(h.form.Label34.text(), "Пожар");
}

TEST_F(SimulatorRoundTrip, ClockSettingsAndNames) {
  ReadClock(h.console);
  EXPECT_EQ(h.form.Label24.text(), "08:15");
  EXPECT_EQ(h.form.Label25.text(), "      Среда");
  EXPECT_EQ(h.form.Label26.text(), "06.03.2024");
  EXPECT_EQ(h.state.PollsSinceClock, 0);

  h.state.ReadRequests = 0xFF;
  ReadBoilerSettings(h.console);
  for (std::uint8_t n = 1; n <= 5; ++n) ReadCircuitSettings(h.console, n);
  EXPECT_EQ(h.state.ReadRequests, 0b1100'0000);  // bits 6 and 7 name no settings
  EXPECT_EQ(h.form.Label22.text(), "    \"Будни\"");
  EXPECT_EQ(h.form.Image11.itemIndex(), 1);
  EXPECT_EQ(h.form.Label12.text(), "ОТОПЛЕНИЕ 1");
  EXPECT_EQ(h.form.Label57.text(), "ГВС");
  EXPECT_EQ(h.form.Image8.itemIndex(), 1);  // the cards are drawn
}

TEST_F(SimulatorRoundTrip, RequestFlagsFromTheController) {
  // After a write the controller asks for all settings to be read again.
  ReadLiveReadings(h.console);
  serverlink::TClass1Client(h.form.SQLConnection1.DBXConnection())
      .Auth(kLogin, datatest::kPassword, 0);
  serverlink::TSendRequestClient(h.form.SQLConnection1.DBXConnection())
      .SendReq("k1/26245/0", "{\"id\":\"0\",\"resources\":[{\"id\":7,\"value\":\"false\"}]}", 1);
  h.state.ReadRequests = 0;
  ReadLiveReadings(h.console);
  EXPECT_EQ(h.state.ReadRequests, 0xFF);

  // The controller asks for a clock read now and then; the flag follows it.
  int asked = 0;
  for (int poll = 0; poll < 30; ++poll) {
    ReadLiveReadings(h.console);
    asked += h.state.ClockReadRequest;
  }
  EXPECT_GT(asked, 0);
  EXPECT_LT(asked, 30);

  ReadBoilerSettings(h.console);
  EXPECT_EQ(h.form.Label22.text(), "\"Выходные\"");
}

TEST_F(SimulatorRoundTrip, SilentControllerChangesNothing) {
  steer({{"reachable", false}});
  h.state.ReadRequests = 0b11;
  h.form.Label10.setText("старое");
  ReadLiveReadings(h.console);
  ReadBoilerSettings(h.console);
  ReadCircuitSettings(h.console, 1);
  EXPECT_EQ(h.form.Label10.text(), "старое");
  EXPECT_EQ(h.state.ReadRequests, 0b11);
  EXPECT_EQ(h.state.ParamImage[264], 0);
  EXPECT_TRUE(h.timersRunning());
}

}  // namespace
