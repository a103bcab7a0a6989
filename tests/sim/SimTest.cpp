/*
 * Tests the simulated boiler controller from its parts up to whole replies: name and temperature
 * coding, the check on write bodies, the plant's outputs over a day, and reads, writes and control
 * patches. Two helpers turn coded names back into what the console shows, so the encoder is held
 * against a decoder as well as fixed strings. Controllers take their time from a function passed
 * in, fixed in the fixture and stepped by hand in the test of kept answers. The order of reads
 * matters, because request flags depend on how often a session has read.
 */
#include "sim/CodedName.h"
#include "sim/Controller.h"
#include "sim/Objects.h"
#include "sim/Plant.h"
#include "sim/Reply.h"
#include "sim/TempByte.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sim {
namespace {

using namespace std::chrono;

// Decodes a coded name the way the console does: low 8 bits of each character's code.
std::string consoleDecode(const std::u32string& coded) {
  std::string out;
  for (const char32_t ch : coded) {
    const unsigned c = ch & 0xFF;
    if (c < 49) {
      // Codes 0 to 48 are offsets into the Cyrillic block at U+0400. Г is U+0413, so its low byte
      // 0x13 gives U+0413 again, written as the two UTF-8 bytes D0 93.
      const char32_t cp = 0x400 + c;
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (c == 49) {
      out += ' ';
    } else if (c < 60) {
      // Digits are shifted by two, since code 49 ('1') already means a space: '2' (50) shows as 0
      // and ';' (59) as 9. Codes from 60 up add nothing to the result.
      out += static_cast<char>('0' + (c - 50));
    }
  }
  return out;
}

// Handles UTF-8 sequences of one and two bytes, which reach U+07FF and so cover Cyrillic. The
// input must be valid UTF-8 without longer sequences.
std::u32string codePoints(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += lead;
      ++i;
    } else {
      // Five bits come from the lead byte and six from the next one: D0 93 gives (0x10 << 6) |
      // 0x13 = 0x413.
      out += static_cast<char32_t>(((lead & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
      i += 2;
    }
  }
  return out;
}

TEST(CodedName, EncodesToCharactersTheConsoleDecodesBack) {
  struct Case {
    std::string name, coded, shown;
  };
  const Case cases[] = {
      {"ГВС", "ГВС", "ГВС"},
      {"Отопление 1", "ОТОПЛЕНИЕ13", "ОТОПЛЕНИЕ 1"},  // small letters go as capitals
      {"ГВС циркуляция", "ГВС1ЦИРКУЛЯЦИЯ", "ГВС ЦИРКУЛЯЦИЯ"},
      {"А Я 0 9", "А1Я121;", "А Я 0 9"},  // first and last letter, first and last digit
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const std::string coded = encodeName(c.name);
    EXPECT_EQ(coded, c.coded) << c.name;
    EXPECT_EQ(consoleDecode(codePoints(coded)), c.shown) << c.name;
    for (const char32_t ch : codePoints(coded)) EXPECT_GE(ch, 0x20u);  // never a control char
  }
  EXPECT_EQ(unsetName(), "АААААААААААААААА");
  // Refused in turn: Latin letters, a hyphen, Ё (U+0401, outside the run from А to Я), and a name
  // of 18 characters that are all allowed one by one.
  for (const char* bad : {"Boiler", "ГВС-1", "ЁЛКА", "ОТОПЛЕНИЕ 12345678"}) {
    EXPECT_THROW(encodeName(bad), std::invalid_argument) << bad;
  }
}

TEST(TemperatureByte, EncodesSignAsBitSevenStyle) {
  // Bit 7 is the sign and the low seven bits the size, not two's complement: -5 is 128 + 5 = 133.
  // Values out of range are held at the ends, so 200 gives 127 and -200 gives 255.
  const std::pair<int, int> cases[] = {{0, 0},     {5, 5},      {127, 127}, {-1, 129},  {-5, 133},
                                       {-65, 193}, {-127, 255}, {200, 127}, {-200, 255}};
  for (const auto& [degrees, byte] : cases) {
    EXPECT_EQ(encodeTemperature(degrees), byte) << degrees;
    // Held values cannot come back as they went in (200 would return as 127), so the way back is
    // checked just for -127 to 127.
    if (degrees >= -127 && degrees <= 127) {
      EXPECT_EQ(decodeTemperature(byte), degrees) << byte;
    }
  }
  // 128 is a minus sign with size 0. The encoder gives 0 for zero degrees, but a reader must still
  // take this byte as 0.
  EXPECT_EQ(decodeTemperature(128), 0);
}

TEST(CheckWrite, AcceptsWhatTheConsoleSendsAndRefusesTheRest) {
  struct Case {
    int object, instance;
    const char* body;
    bool accepted;
  };
  // The body's id is a string and need not be the instance: circuit 4 is written with "1", while
  // "3" for circuit 3 is refused. The limits are tried from both sides, such as hour 23 and 24,
  // minute 59 and 60, and weekly resource 7 with 7 and 8.
  const Case cases[] = {
      // What the console sends.
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"value":60},{"id":1,"value":5}]})",
       true},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":7,"value":"true"}]})", true},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":7,"value":"false"}]})", true},
      {kCircuitObject, 4,
       R"({"id":"1","resources":[{"id":1,"value":20},{"id":2,"value":0},{"id":3,"value":5},{"id":4,"value":14}]})",
       true},
      {kDailyChange1Object, 1,
       R"({"id":"1","resources":[{"id":1,"value":193},{"id":2,"value":23},{"id":3,"value":59},{"id":4,"value":0},{"id":5,"value":0}]})",
       true},
      {kWeeklyChangeObject, 1,
       R"({"id":"1","resources":[{"id":1,"value":0},{"id":2,"value":0},{"id":3,"value":0},{"id":4,"value":0},{"id":5,"value":0},{"id":6,"value":1},{"id":7,"value":7}]})",
       true},
      // Read-only objects and wrong instances.
      {kClockObject, 0, R"({"id":"0","resources":[{"id":0,"value":1}]})", false},
      {kLiveObject, 0, R"({"id":"0","resources":[{"id":0,"value":1}]})", false},
      {kCircuitObject, 6, R"({"id":"1","resources":[{"id":1,"value":20}]})", false},
      // The body's id.
      {kCircuitObject, 3, R"({"id":"3","resources":[{"id":1,"value":20}]})", false},
      {kBoilerObject, 0, R"({"id":0,"resources":[{"id":0,"value":60}]})", false},
      // Resources that are not writable or not there.
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":2,"value":1}]})", false},
      {kCircuitObject, 1, R"({"id":"1","resources":[{"id":10,"value":1}]})", false},
      {kDailyChange2Object, 1, R"({"id":"1","resources":[{"id":6,"value":1}]})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"value":1},{"id":0,"value":2}]})",
       false},
      // Values as the controller stores them.
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"value":-1}]})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"value":256}]})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"value":60.0}]})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"value":"60"}]})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":7,"value":true}]})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":7,"value":"TRUE"}]})", false},
      {kDailyChange1Object, 1, R"({"id":"1","resources":[{"id":2,"value":24}]})", false},
      {kDailyChange1Object, 1, R"({"id":"1","resources":[{"id":3,"value":60}]})", false},
      {kWeeklyChangeObject, 1, R"({"id":"1","resources":[{"id":6,"value":0}]})", false},
      {kWeeklyChangeObject, 1, R"({"id":"1","resources":[{"id":7,"value":8}]})", false},
      // Shape.
      {kBoilerObject, 0, R"({"id":"0","resources":[]})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"value":1}],"x":1})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0}]})", false},
      {kBoilerObject, 0, R"([1,2])", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"value":1})", false},
      // A member given twice, read as its last here and as its first by another reader.
      {kBoilerObject, 0,
       R"({"id":"0","resources":[{"id":0,"value":99}],"resources":[{"id":0,"value":60}]})", false},
      {kBoilerObject, 0, R"({"id":"1","id":"0","resources":[{"id":0,"value":60}]})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"id":1,"value":5}]})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"value":{"a":1,"a":2}}]})", false},
      {kBoilerObject, 0, R"({"id":"0","resources":[{"id":0,"value":60},{"id":1,"value":5}]} )",
       true},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(checkWriteText(c.object, c.instance, c.body)) << c.body;
    } else {
      // Expecting ObjectError by type means that broken JSON, such as the body cut off before its
      // closing brackets, must surface as this error too and not as the JSON parser's own.
      EXPECT_THROW(checkWriteText(c.object, c.instance, c.body), ObjectError) << c.body;
    }
  }
  // The accepted string "false" comes back as the number 0 under resource 7, so callers get
  // numbers and not the JSON text.
  const WriteValues expected{{7, 0}};
  EXPECT_EQ(
      checkWriteText(kBoilerObject, 0, R"({"id":"0","resources":[{"id":7,"value":"false"}]})"),
      expected);
}

// A controller on a fixed clock: Wednesday 15 January 2025, 14:05:09.
class FixedController : public ::testing::Test {
 public:
  // A local time without a zone, so the expected texts do not depend on the machine's settings. It
  // is static so that the clock function below can call it without the fixture object.
  static local_seconds at() {
    return local_days{year{2025} / January / 15} + hours{14} + minutes{5} + seconds{9};
  }
  // GoogleTest builds a new fixture for each test, so sessions, settings and control state start
  // afresh every time.
  Controller controller{"k1", [] { return at(); }};

  // Picks the values out of a reply by its exact layout, as raw JSON text: strings keep their
  // quotes. A change in the reply's indentation or line order makes values go missing here.
  static std::vector<std::string> valuesOf(const std::string& reply) {
    std::vector<std::string> out;
    std::istringstream in(reply);
    int number = 0;
    for (std::string line; std::getline(in, line); ++number) {
      if (number >= 10 && (number - 10) % 4 == 0 && line.size() > 25 &&
          line.compare(0, 25, std::string(16, ' ') + "\"value\": ") == 0) {
        out.push_back(line.substr(25));
      }
    }
    return out;
  }
};

TEST_F(FixedController, ClockReadsAsDateTimeAndIsoWeekday) {
  EXPECT_EQ(valuesOf(controller.read(kClockObject, 0, "s")),
            (std::vector<std::string>{"\"15.01.2025\"", "\"14:05:09\"", "3"}));
}

TEST_F(FixedController, FlagsCountPerSessionInReads) {
  // Each call is a real read and moves the session's count on, so adding or removing a call shifts
  // the checks after it. Position 8 holds the flags; the alarm bits follow at 9.
  const auto word2 = [&](const std::string& session) {
    return std::stoi(valuesOf(controller.read(kLiveObject, 0, session)).at(8));
  };
  // Bit 0x80 must show on reads 15, 30 and 45 and on none between them.
  for (int read = 1; read <= 45; ++read) {
    EXPECT_EQ((word2("a") & 0x80) != 0, read % 15 == 0) << read;
  }
  EXPECT_EQ(word2("b") & 0xC0, 0);  // a new session starts its own count, no stale flag
  // One write raises bit 0x40 once for each session that has read before, including the one that
  // wrote. The second read by "a" finds it cleared, while the read by "b" does not use up the flag
  // of "a".
  controller.write(kBoilerObject, 0, {{1, 9}}, "a");
  EXPECT_EQ(word2("a") & 0x40, 0x40);
  EXPECT_EQ(word2("b") & 0x40, 0x40);
  EXPECT_EQ(word2("a") & 0x40, 0);
  controller.control({{"clockRequests", false}});
  // Fifteen reads are needed: with clock requests still on, the bit would first appear on the
  // fifteenth read of the new session.
  for (int read = 0; read < 15; ++read) EXPECT_EQ(word2("c") & 0x80, 0);
}

// Answers are kept between reads: they must still be what the plant and the settings give at
// every second, and follow a write or a control patch at once.
TEST(Controller, KeptAnswersFollowTheClockWritesAndControl) {
  local_seconds now = local_days{year{2025} / January / 15} + hours{3};
  // The clock function holds a reference to now, so changing the variable moves the controller's
  // time without waiting.
  Controller controller{"k1", [&] { return now; }};
  int session = 0;
  // A new session for each read keeps the per-session flags out of the answer. That is why the
  // expected values below can end in two zeros.
  const auto read = [&](int object, int instance = 0) {
    return controller.read(object, instance, "s" + std::to_string(++session));
  };
  // Forty steps of 7 s reach 273 s past 03:00, long enough for valve drives to change, so an
  // answer kept too long would differ from the plant.
  for (int step = 0; step < 40; ++step, now += seconds{7}) {
    const LiveValues live = plantAt(now, defaultSettings(), {});
    std::vector<nlohmann::ordered_json> values{live.outdoor};
    values.insert(values.end(), live.flow.begin(), live.flow.end());
    for (const int v : {live.outputs1, live.outputs2, 0, 0}) values.emplace_back(v);
    ASSERT_EQ(read(kLiveObject), contentReply(0, firstResourceId(kLiveObject), values)) << step;
  }
  // Relies on the object numbers running without gaps from the clock to the weekly change.
  for (int object = kClockObject; object <= kWeeklyChangeObject; ++object) {
    const auto& info = controller::objectInfo(object);
    for (int instance = info.firstInstance; instance <= info.lastInstance; ++instance) {
      EXPECT_NO_THROW(read(object, instance)) << object << "/" << instance;
    }
  }
  const auto boilerSet = [&] { return FixedController::valuesOf(read(kBoilerObject)).at(0); };
  // This read comes before the write on purpose: it gives the controller an answer to keep, which
  // the write must then replace.
  const std::string before = boilerSet();
  controller.write(kBoilerObject, 0, {{0, 61}}, "w");
  // Shows that 61 was not the value already, or the next check would pass on an old answer.
  EXPECT_NE(before, "61");
  EXPECT_EQ(boilerSet(), "61");
  controller.write(kCircuitObject, 3, {{1, 44}}, "w");
  EXPECT_EQ(FixedController::valuesOf(read(kCircuitObject, 3)).at(0), "44");
  // The neighbouring circuit must not take the value, so a write has to reach its own instance
  // alone.
  EXPECT_NE(FixedController::valuesOf(read(kCircuitObject, 2)).at(0), "44");
  controller.control({{"reachable", false}});
  EXPECT_EQ(read(kLiveObject), notFoundReply());
  controller.control({{"reachable", true}, {"alarmBits", 4}});
  EXPECT_EQ(FixedController::valuesOf(read(kLiveObject)).at(9), "4");
}

TEST_F(FixedController, ControlRejectsBadPatchesWhole) {
  // The alarm bits here are valid and just the outdoor value is not. The state check below still
  // finds 0, so a patch is applied whole or not at all.
  EXPECT_THROW(controller.control({{"alarmBits", 1}, {"outdoor", 300}}), std::invalid_argument);
  EXPECT_THROW(controller.control({{"alarmBits", -1}}), std::invalid_argument);
  EXPECT_THROW(controller.control(nlohmann::json::array()), std::invalid_argument);
  EXPECT_EQ(controller.state()["alarmBits"], 0);
  // All 32 bits set does not fit a signed 32-bit integer, so the value must stay unsigned on its
  // way in and out. Null is an accepted value for outdoor.
  controller.control({{"alarmBits", 0xFFFFFFFFu}, {"outdoor", nullptr}});
  EXPECT_EQ(controller.state()["alarmBits"], 0xFFFFFFFFu);
}

TEST(Plant, MovesWithTheDayAndFollowsAlarms) {
  const Settings settings = defaultSettings();
  const auto day = local_days{year{2025} / January / 15};
  const LiveValues night = plantAt(day + hours{3}, settings, {});
  const LiveValues afternoon = plantAt(day + hours{15}, settings, {});
  // Compared as degrees because the raw bytes do not sort by temperature: -5 is stored as 133,
  // above 5.
  EXPECT_LT(decodeTemperature(night.outdoor), decodeTemperature(afternoon.outdoor));
  // Cold night: boilers fire and their pumps run (OUT1 is bit 8, OUT17 bit 0).
  EXPECT_TRUE(night.outputs1 & (1 << 8));
  EXPECT_TRUE(night.outputs2 & 1);
  // Valve drives of circuit 1 (OUT9 red, OUT10 blue) open and close over a few minutes.
  bool opened = false, closed = false;
  // Samples every 4 s for ten minutes, since a single moment may find the drive at rest.
  for (int s = 0; s < 600; s += 4) {
    const int word = plantAt(day + hours{3} + seconds{s}, settings, {}).outputs1;
    opened = opened || (word & 1);
    closed = closed || (word & 2);
    // The two bits drive one valve in opposite directions, so both must never be on together.
    EXPECT_FALSE((word & 1) && (word & 2));
  }
  EXPECT_TRUE(opened && closed);
  // A boiler-1 alarm stops boiler 1 and starts the reserve boiler (OUT21, bit 4).
  ControlState alarm;
  alarm.alarmBits = 1;
  const LiveValues stopped = plantAt(day + hours{3}, settings, alarm);
  EXPECT_FALSE(stopped.outputs1 & (1 << 8));
  EXPECT_FALSE(stopped.outputs2 & 0b11);
  EXPECT_TRUE(stopped.outputs2 & (1 << 4));
  // Low pressure stops everything.
  alarm.alarmBits = 4;
  // Alarm bit 2 replaces the earlier bit 0 here. Zero in both words also covers the reserve
  // boiler, which the boiler alarm had started.
  const LiveValues pressure = plantAt(day + hours{3}, settings, alarm);
  EXPECT_EQ(pressure.outputs1, 0);
  EXPECT_EQ(pressure.outputs2, 0);
}

TEST(Reply, HasElevenPlusFourLinesPerResource) {
  const std::string reply = contentReply(0, 0, {1, "x", true});
  // The last line has no newline, hence the + 1: three resources give 23 lines. The line count is
  // part of the reply's form, and valuesOf above depends on it.
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n') + 1, 11 + 4 * 3);
  EXPECT_NE(reply.find("\n                \"value\": \"x\"\n"), std::string::npos);
}

}  // namespace
}  // namespace sim
