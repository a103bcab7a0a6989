#include "controller/Alarms.h"
#include "controller/CodedName.h"
#include "controller/Decode.h"
#include "controller/Objects.h"
#include "controller/Reply.h"
#include "sim/Controller.h"

#include <gtest/gtest.h>

#include <sstream>

namespace controller {
namespace {

using nlohmann::ordered_json;

// A content reply with the given values, as the simulator sends it.
std::string reply(int object, const std::vector<ordered_json>& values, int instance = 0) {
  return contentReply(instance, objectInfo(object).resources.front().id, values);
}

std::vector<ordered_json> liveValues(int outdoor, int flow, int outputs1, int outputs2, int alarms,
                                     int faults) {
  return {outdoor, flow, flow, flow, flow, flow, flow, outputs1, outputs2, alarms, faults};
}

TEST(Catalogue, ReplyLayoutMatchesTheLineCountsTheConsoleChecks) {
  // Lines per object as the console counts them: 23, 55, 43, 51, 31, 31, 39.
  const std::pair<int, int> expected[] = {{kClockObject, 23},        {kLiveObject, 55},
                                          {kBoilerObject, 43},       {kCircuitObject, 51},
                                          {kDailyChange1Object, 31}, {kDailyChange2Object, 31},
                                          {kWeeklyChangeObject, 39}};
  for (const auto& [object, lines] : expected) {
    const auto& info = objectInfo(object);
    EXPECT_EQ(replyLineCount(static_cast<int>(info.resources.size())), lines) << object;
    const std::vector<ordered_json> zeros(info.resources.size(), 0);
    const std::string text = contentReply(info.firstInstance, info.resources.front().id, zeros);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, lines) << object;
    std::istringstream in(text);
    std::string line;
    for (int i = 0; i <= valueLine(0); ++i) std::getline(in, line);
    EXPECT_EQ(line.substr(0, 25), R"(                "value": )") << object;
  }
  EXPECT_THROW(objectInfo(26250), ObjectError);
  EXPECT_THROW(checkAddress(kCircuitObject, 6), ObjectError);
  EXPECT_NO_THROW(checkAddress(kCircuitObject, 5));
}

TEST(CodedName, DecodesAsTheConsoleShowsNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"К1"
       "2",
       "К 0"},                                 // codes 26, 49, 50: Ka, a blank, zero
      {"АААААААААААААААА", ""},                // a name never set
      {"ААААААААААААААА", "ААААААААААААААА"},  // fifteen are a name
      {"ББББББББББББББББ", "ББББББББББББББББ"},
      {"Boiler", ""},  // codes 60 and up are skipped
      {"", ""},
      {"а", "а"},  // code 48
  };
  for (const auto& [coded, shown] : cases) EXPECT_EQ(decodeName(coded), shown) << coded;
  EXPECT_EQ(decodeName(encodeName("Отопление 1")), "ОТОПЛЕНИЕ 1");
  EXPECT_THROW(decodeName("\xD0"), std::invalid_argument);  // cut UTF-8
}

TEST(Alarms, TransformAndTextsFollowTheConsole) {
  struct Case {
    std::uint32_t raw, word;
  };
  const Case cases[] = {
      {0, 0},
      {3, 16},             // both boilers: kind 4 instead of kinds 1 and 2
      {4, 8},              // pressure: kind 3
      {1, 2},              // boiler 1: kind 1
      {0x10003, 16},       // both boilers drop bits 16 and up
      {0x10001, 0x20002},  // otherwise they move up with the rest
      {0x80000000, 0},     // the top bit moves out
  };
  for (const auto& c : cases) EXPECT_EQ(alarmWord(c.raw), c.word) << c.raw;
  EXPECT_EQ(activeKinds(alarmWord(0x1FFF)),
            (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(alarmHeadline(7), "Утечка СО");
  EXPECT_EQ(alarmHeadline(13), "");
  EXPECT_EQ(alarmHeadline(16), "");
  // Every kind that is counted has a text; 13 and 15, which have none, are not counted.
  for (int kind = kFirstAlarmKind; kind <= kLastAlarmKind; ++kind) {
    EXPECT_EQ(((kMessageKinds >> kind) & 1u) != 0, !alarmHeadline(kind).empty()) << kind;
  }
  EXPECT_EQ(messageKinds(alarmWord(0x7FFF)),
            (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14}));
  EXPECT_EQ(alarmPriority(9), AlarmPriority::Critical);  // fire
  EXPECT_EQ(alarmPriority(10), AlarmPriority::High);     // intrusion ranks below it
  EXPECT_EQ(alarmPriority(99), AlarmPriority::Low);

  using Lines = std::array<std::string, 3>;
  EXPECT_EQ(sensorLines(0b11), (Lines{"котловой контур , 1 контур", "", ""}));
  EXPECT_EQ(sensorLines(0b10), (Lines{"1 контур", "", ""}));
  EXPECT_EQ(sensorLines(0b1100), (Lines{"", "2 контур , 3 контур", ""}));
  EXPECT_EQ(sensorLines(0b110000), (Lines{"", "", "4 контур , 5 контур"}));
}

TEST(DecodeLive, TakesValuesAsTheConsoleReadsThem) {
  struct Case {
    int outdoor;
    std::optional<int> degrees;
  };
  const Case outdoor[] = {{0, 0},      {127, 127},          {128, 0},           {133, -5},
                          {254, -126}, {255, std::nullopt}, {300, std::nullopt}};
  for (const auto& c : outdoor) {
    const auto r = decodeLive(reply(kLiveObject, liveValues(c.outdoor, 50, 0, 0, 0, 0)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outdoor, c.degrees) << c.outdoor;
  }
  const std::pair<int, std::optional<int>> flows[] = {
      {126, 126}, {127, std::nullopt}, {255, std::nullopt}, {300, 300}};
  for (const auto& [value, degrees] : flows) {
    const auto r = decodeLive(reply(kLiveObject, liveValues(0, value, 0, 0, 0, 0)));
    EXPECT_EQ(r->flow[3], degrees) << value;
  }

  // OUT1 (bit 8) and OUT10 (bit 1); OUT17 and both request flags (193).
  const auto r = decodeLive(reply(kLiveObject, liveValues(5, 60, 0x0102, 193, 3, 0x1FF)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outputs, (1u << 0) | (1u << 9) | (1u << 16));
  EXPECT_TRUE(r->outputOn(1) && r->outputOn(10) && r->outputOn(17));
  EXPECT_FALSE(r->outputOn(2) || r->outputOn(9) || r->outputOn(18));
  EXPECT_TRUE(r->settingsChanged);
  EXPECT_TRUE(r->clockAsked);
  EXPECT_EQ(r->alarmWord, 16u);
  EXPECT_EQ(r->sensorFaults, 0xFF);
}

TEST(DecodeSettings, BoilerAndCircuitFromTheSimulatorsReplies) {
  sim::Controller sim("k1", [] { return std::chrono::local_seconds{}; });
  const auto boiler = decodeBoiler(sim.read(kBoilerObject, 0, "s"));
  ASSERT_TRUE(boiler);
  EXPECT_EQ(*boiler, (BoilerReading{75, 30, 2, 2, true, true}));
  const auto circuit = decodeCircuit(sim.read(kCircuitObject, 4, "s"));
  ASSERT_TRUE(circuit);
  EXPECT_EQ(*circuit, (CircuitReading{50, 40, 3, 0, 0, 2, 1, 1, "ГВС ЦИРКУЛЯЦИЯ"}));
  // Bytes keep their low 8 bits, as the console stores them.
  std::vector<ordered_json> values{300, -1, 0, 0, false, 0, 0, 0, 0, "АААААААААААААААА"};
  EXPECT_EQ(decodeCircuit(reply(kCircuitObject, values, 1))->setTemperature, 44);
  EXPECT_EQ(decodeCircuit(reply(kCircuitObject, values, 1))->minTemperature, 255);
  EXPECT_EQ(decodeCircuit(reply(kCircuitObject, values, 1))->name, "");
}

TEST(DecodeLive, SimulatorReadingsMaskTheSessionFlagsButKeepThemApart) {
  sim::Controller sim("k1", [] { return std::chrono::local_seconds{std::chrono::hours(12)}; });
  sim.control({{"alarmBits", 0x24}, {"sensorFaults", 2}, {"outdoor", 133}});
  std::optional<LiveReading> first;
  for (int i = 1; i <= 15; ++i) {
    const auto r = decodeLive(sim.read(kLiveObject, 0, "history"));
    ASSERT_TRUE(r);
    if (!first) first = r;
    EXPECT_EQ(r->clockAsked, i == 15) << i;  // every 15th read of the session
    EXPECT_EQ(r->outputs, first->outputs);   // the flags are not outputs
  }
  EXPECT_EQ(first->outdoor, -5);
  EXPECT_EQ(first->alarmWord, (1u << 3) | (1u << 6));
  EXPECT_EQ(first->sensorFaults, 2);
  EXPECT_FALSE(first->flow[1]);  // the faulty sensor of circuit 1 reads 255

  sim.control({{"reachable", false}});
  EXPECT_FALSE(decodeLive(sim.read(kLiveObject, 0, "history")));
}

TEST(DecodeLive, RefusesContentRepliesOfAnotherShape) {
  EXPECT_THROW(decodeLive("not json"), ReplyError);
  // One resource short.
  EXPECT_THROW(decodeLive(reply(kLiveObject, std::vector<ordered_json>(10, 0))), ReplyError);
  // Booleans sent as numbers.
  EXPECT_THROW(decodeBoiler(reply(kBoilerObject, std::vector<ordered_json>(8, 0))), ReplyError);
  // A text where the alarm word belongs, and resources out of order.
  auto values = liveValues(0, 0, 0, 0, 0, 0);
  values[9] = "3";
  EXPECT_THROW(decodeLive(reply(kLiveObject, values)), ReplyError);
  auto shifted = reply(kLiveObject, liveValues(0, 0, 0, 0, 0, 0));
  shifted.replace(shifted.find("\"id\": 0", shifted.find("resources")), 7, "\"id\": 1");
  EXPECT_THROW(decodeLive(shifted), ReplyError);
}

}  // namespace
}  // namespace controller
