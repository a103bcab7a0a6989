#include "link/ExchangeFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "kit/Errors.h"

namespace ex = serverlink::exchange;

namespace {

// A value line as the server writes it: sixteen blanks, "value": and the text.
std::string line(const std::string& value) { return "                \"value\": " + value; }

// A coded-name line holding the given name codes (each sent as U+0400 + code
// for codes below 49, as '1' + (code - 49) otherwise, as the server does).
std::string nameLine(std::initializer_list<int> codes) {
  std::string text = "\"";
  for (int code : codes) {
    if (code < 49) {
      const char32_t cp = 0x400 + static_cast<char32_t>(code);
      text += static_cast<char>(0xC0 | (cp >> 6));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      text += static_cast<char>('1' + (code - 49));
    }
  }
  return line(text + "\"");
}

TEST(RequestText, FixedInstancesAndCircuits) {
  EXPECT_EQ(ex::requestText("kotel1", ex::Object::LiveReadings), "kotel1/26244/0");
  EXPECT_EQ(ex::requestText("kotel1", ex::Object::BoilerCircuit), "kotel1/26245/0");
  EXPECT_EQ(ex::requestText("kotel1", ex::Object::Clock), "kotel1/26243/0");
  EXPECT_EQ(ex::requestText("kotel1", ex::Object::DailyChange1), "kotel1/26247/1");
  EXPECT_EQ(ex::requestText("kotel1", ex::Object::DailyChange2), "kotel1/26248/1");
  EXPECT_EQ(ex::requestText("kotel1", ex::Object::WeeklyChange), "kotel1/26249/1");
  EXPECT_EQ(ex::circuitRequestText("kotel1", 3), "kotel1/26246/3");
  // An empty login is used as it is: the text starts with the slash.
  EXPECT_EQ(ex::requestText("", ex::Object::LiveReadings), "/26244/0");
  // Nothing is trimmed or escaped.
  EXPECT_EQ(ex::requestText(" Котёл \"2\"", ex::Object::Clock), " Котёл \"2\"/26243/0");
}

TEST(RequestText, ReplyLineCounts) {
  EXPECT_EQ(ex::replyLineCount(ex::Object::LiveReadings), 55);
  EXPECT_EQ(ex::replyLineCount(ex::Object::BoilerCircuit), 43);
  EXPECT_EQ(ex::replyLineCount(ex::Object::Circuit), 51);
  EXPECT_EQ(ex::replyLineCount(ex::Object::Clock), 23);
  EXPECT_EQ(ex::replyLineCount(ex::Object::DailyChange1), 31);
  EXPECT_EQ(ex::replyLineCount(ex::Object::DailyChange2), 31);
  EXPECT_EQ(ex::replyLineCount(ex::Object::WeeklyChange), 39);
}

TEST(WriteBody, BuiltFromTheFixedPieces) {
  // 60 and 5 to resources 0 and 1 of the boiler circuit.
  EXPECT_EQ(ex::boilerCircuitBody(60, 5),
            R"({"id":"0","resources":[{"id":0,"value":60},{"id":1,"value":5}]})");
  // Day type: the value travels as a quoted string, not a JSON literal.
  EXPECT_EQ(ex::dayTypeBody(true), R"({"id":"0","resources":[{"id":7,"value":"true"}]})");
  EXPECT_EQ(ex::dayTypeBody(false), R"({"id":"0","resources":[{"id":7,"value":"false"}]})");
  // Circuit settings carry instance id "1" for every circuit; encoded
  // temperatures and negative numbers go in as decimal.
  const std::array<int, 4> circuit{70, 35, 5, 12};
  EXPECT_EQ(ex::circuitSettingsBody(circuit),
            R"({"id":"1","resources":[{"id":1,"value":70},{"id":2,"value":35},)"
            R"({"id":3,"value":5},{"id":4,"value":12}]})");
  const std::array<int, 5> daily{ex::encodeTemperature(-5), 6, 30, 22, 0};
  EXPECT_EQ(ex::dailyChangeBody(daily),
            R"({"id":"1","resources":[{"id":1,"value":133},{"id":2,"value":6},)"
            R"({"id":3,"value":30},{"id":4,"value":22},{"id":5,"value":0}]})");
  const std::array<int, 7> weekly{ex::encodeTemperature(-65), 1, 2, 3, 4, 5, 7};
  EXPECT_EQ(ex::weeklyChangeBody(weekly),
            R"({"id":"1","resources":[{"id":1,"value":193},{"id":2,"value":1},)"
            R"({"id":3,"value":2},{"id":4,"value":3},{"id":5,"value":4},)"
            R"({"id":6,"value":5},{"id":7,"value":7}]})");
}

TEST(ValueReading, IntegersAndBytes) {
  struct Case {
    std::string value;
    std::int32_t integer;
    std::uint8_t byte;
  };
  const Case cases[] = {
      {"0", 0, 0},     {"21", 21, 21},        {"300", 300, 44},  // low 8 bits where a byte is kept
      {"-5", -5, 251}, {"65535", 65535, 255}, {"+7", 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ex::readInteger(line(c.value)), c.integer) << c.value;
    EXPECT_EQ(ex::readByte(line(c.value)), c.byte) << c.value;
  }
}

TEST(ValueReading, NonIntegersRaiseTheConversionError) {
  const std::string cases[] = {"true", "\"12\"", "12,", "1 2", "", "-", "0x10", "99999999999"};
  for (const std::string& value : cases) {
    try {
      ex::readInteger(line(value));
      ADD_FAILURE() << "no error for '" << value << "'";
    } catch (const kit::EConvertError& e) {
      EXPECT_EQ(e.what(), "'" + value + "' is not a valid integer value");
    }
  }
  // A line too short to hold a value leaves nothing to convert.
  EXPECT_THROW(ex::readInteger("    \"value\":"), kit::EConvertError);
}

TEST(ValueReading, PrefixIsCountedInCharactersNotBytes) {
  // A prefix with Cyrillic letters is still 25 characters.
  const std::string prefix = "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ\"value\": ";
  EXPECT_EQ(ex::readInteger(prefix + "42"), 42);
  EXPECT_EQ(ex::valueText(line("\"Пн\"")), "\"Пн\"");
}

TEST(ValueReading, BooleansAndQuotedTexts) {
  EXPECT_TRUE(ex::readBoolean(line("true")));
  EXPECT_FALSE(ex::readBoolean(line("false")));
  EXPECT_FALSE(ex::readBoolean(line("True")));
  EXPECT_FALSE(ex::readBoolean(line("\"true\"")));
  EXPECT_EQ(ex::readQuoted(line("\"16.12.2024\"")), "16.12.2024");
  EXPECT_EQ(ex::readQuoted(line("\"ПН 07:05:33\"")), "ПН 07:05:33");
  EXPECT_EQ(ex::readQuoted(line("\"\"")), "");
  EXPECT_EQ(ex::readQuoted(line("")), "");
}

TEST(CodedName, DecodesLettersBlanksAndDigits) {
  // Codes 26, 49, 50: capital Ka, a blank, the digit zero.
  EXPECT_EQ(ex::decodeName(nameLine({26, 49, 50})), "К 0");
  // 16 is "А", 47 "Я", 48 "а"; 59 is "9"; 60 and above add nothing.
  EXPECT_EQ(ex::decodeName(nameLine({16, 47, 48, 59, 60, 61})), "АЯа9");
  // Only the low 8 bits of each code count: U+0130 (0x30 = 48) is "а".
  EXPECT_EQ(ex::decodeName(line("\"\u0130\"")), "а");
  // A name never set is sixteen "А" and reads as empty; fifteen stay.
  EXPECT_EQ(
      ex::decodeName(nameLine({16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16})),
      "");
  EXPECT_EQ(ex::decodeName(nameLine({16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16})),
            "ААААААААААААААА");
  EXPECT_EQ(ex::decodeName(line("\"\"")), "");
  EXPECT_EQ(ex::decodeName(line("")), "");
}

TEST(Temperature, OutdoorDecoding) {
  using Kind = ex::OutdoorTemperature::Kind;
  struct Case {
    std::string value;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"0", Kind::Positive, "0"},      {"127", Kind::Positive, "127"},
      {"128", Kind::Negative, "-0"},   {"133", Kind::Negative, "-5"},
      {"254", Kind::Negative, "-126"}, {"255", Kind::NoValue, ""},
      {"300", Kind::NoValue, ""},      // above 255 counts as 255, not as its low byte 44
      {"-5", Kind::Negative, "-123"},  // low byte 251
  };
  for (const Case& c : cases) {
    const auto t = ex::decodeOutdoorTemperature(c.value);
    EXPECT_EQ(t.kind, c.kind) << c.value;
    EXPECT_EQ(t.text, c.text) << c.value;
  }
  EXPECT_THROW(ex::decodeOutdoorTemperature("abc"), kit::EConvertError);
}

TEST(Temperature, ByteAndWriteEncoding) {
  EXPECT_EQ(ex::temperatureFromByte(0), 0);
  EXPECT_EQ(ex::temperatureFromByte(127), 127);
  EXPECT_EQ(ex::temperatureFromByte(133), -5);
  EXPECT_EQ(ex::temperatureFromByte(255), -127);
  struct Case {
    double celsius;
    int sent;
  };
  const Case cases[] = {{-5, 133}, {7.6, 7}, {-65, 193}, {-5.9, 133}, {-0.5, 0}, {0, 0}, {90, 90}};
  for (const Case& c : cases) EXPECT_EQ(ex::encodeTemperature(c.celsius), c.sent) << c.celsius;
}

}  // namespace
