// The simulator's control endpoint, seen through what the consoles read.
#include "HttpClient.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace servertest {
namespace {

namespace http = boost::beast::http;

// Asks afresh at every call, so a control set in between shows in the next reply.
std::string live(HttpClient& client) { return client.read(kLogin1 + "/26244/0").result(); }

TEST(SimControl, AlarmsFaultsAndOutdoorShowInTheLiveReadings) {
  TestServer server;
  HttpClient client(server.port());
  EXPECT_EQ(valueAt(live(client), 9), "0");
  // 6 sets the bits worth 2 and 4, so two sensors are faulty at once.
  ASSERT_EQ(server.control(kLogin1, {{"alarmBits", 3}, {"sensorFaults", 6}, {"outdoor", 133}}),
            200u);
  // One reply serves the checks that follow, so they all speak of the same reading.
  const std::string reply = live(client);
  EXPECT_EQ(valueAt(reply, 9), "3");
  EXPECT_EQ(valueAt(reply, 10), "6");
  EXPECT_EQ(valueAt(reply, 0), "133");
  EXPECT_EQ(valueAt(reply, 3), "255");  // circuit 2's faulty sensor (bit 2) has no reading
  // Only the steered controller changed.
  EXPECT_EQ(valueAt(client.read(kLogin2 + "/26244/0").result(), 9), "0");
}

TEST(SimControl, UnreachableControllerGivesAShortReplyOfAnotherShape) {
  TestServer server;
  HttpClient client(server.port());
  ASSERT_EQ(server.control(kLogin1, {{"reachable", false}}), 200u);
  const auto answer = client.read(kLogin1 + "/26244/0");
  EXPECT_EQ(answer.status, 200u);  // not an error: the console keeps polling
  EXPECT_NE(answer.result().find("\"status\": \"NOT_FOUND\""), std::string::npos);
  // A normal reply has 55 lines, as checked below once the controller is back, so the two shapes
  // can be told apart by length as well as by status.
  EXPECT_LT(lines(answer.result()).size(), 23u);
  ASSERT_EQ(server.control(kLogin1, {{"reachable", true}}), 200u);
  EXPECT_EQ(lines(live(client)).size(), 55u);
}

TEST(SimControl, WithoutClockRequestsBit7IsNeverRaised) {
  TestServer server;
  HttpClient client(server.port());
  ASSERT_EQ(server.control(kLogin1, {{"clockRequests", false}}), 200u);
  // A bit raised now and then could slip past a single read, hence thirty in a row. 0x80 is bit 7
  // of the value at index 8.
  for (int read = 1; read <= 30; ++read) {
    EXPECT_FALSE(std::stoi(valueAt(live(client), 8)) & 0x80) << "read " << read;
  }
}

TEST(SimControl, BadControlsAreRefusedAndChangeNothing) {
  TestServer server;
  // The alarm bits are valid, but the unknown key spoils the whole request. If keys were applied
  // one by one, the 5 would show in the last check.
  EXPECT_EQ(server.control(kLogin1, {{"alarmBits", 5}, {"colour", 1}}), 400u);
  // One more than fits in eight bits.
  EXPECT_EQ(server.control(kLogin1, {{"sensorFaults", 256}}), 400u);
  // A number does not pass for a boolean.
  EXPECT_EQ(server.control(kLogin1, {{"reachable", 1}}), 400u);
  EXPECT_EQ(server.control("nobody", {{"alarmBits", 1}}), 404u);
  HttpClient client(server.port());
  EXPECT_EQ(valueAt(live(client), 9), "0");
}

TEST(SimControl, GetShowsTheStateAndAScenarioSetsTheStart) {
  const auto scenario = std::filesystem::temp_directory_path() / "kaldora-scenario-test.json";
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // server starts and reads it.
  std::ofstream(scenario) << R"({"k2": {"alarmBits": 16, "outdoor": 255}})";
  TestServer server([&](server::DispatchConfig& c) { c.simScenario = scenario; });
  HttpClient client(server.port());
  EXPECT_EQ(valueAt(client.read(kLogin2 + "/26244/0").result(), 9), "16");
  EXPECT_EQ(valueAt(client.read(kLogin2 + "/26244/0").result(), 0), "255");
  const auto state = server.state(kLogin2);
  EXPECT_EQ(state["alarmBits"], 16);
  EXPECT_EQ(state["outdoor"], 255);
  // The scenario does not mention this, so it keeps its default.
  EXPECT_EQ(state["reachable"], true);
  std::filesystem::remove(scenario);
}

TEST(SimControl, ControlEndpointRefusesANonLoopbackAddress) {
  // The refusal comes from the constructor, so no server is left running. Port 0 leaves the choice
  // to the system, so the address is what it objects to.
  EXPECT_THROW(TestServer([](server::DispatchConfig& c) {
                 c.simControl = server::HostPort{"0.0.0.0", 0};
               }),
               std::runtime_error);
}

}  // namespace
}  // namespace servertest
