/*
 * Builds the request texts and JSON bodies sent to a controller and decodes the lines of its
 * replies. Writes go through one shared body builder, except the quoted day type. Reads cut the
 * fixed prefix off a line and convert the rest, so they depend on the reply's exact indentation.
 * Nothing here keeps state; unusable input is reported by kit exceptions.
 */
#include "link/ExchangeFormat.h"

#include <charconv>
#include <cmath>

#include "kit/Errors.h"
#include "kit/Utf8.h"

namespace serverlink::exchange {
namespace {

// Every value line starts with sixteen blanks and "\"value\": ".
constexpr std::size_t kValuePrefix = 25;
// A coded name starts after the prefix and its opening quote (character 27).
constexpr std::size_t kNameStart = kValuePrefix + 1;
// Sixteen times code 16: a name that was never set.
constexpr std::string_view kUnsetName = "АААААААААААААААА";

// Closes one resource and opens the next, up to where its value goes.
std::string separator(int id) { return "},{\"id\":" + std::to_string(id) + ",\"value\":"; }

// {"id":"<instance>","resources":[{"id":<firstId>,"value":v0},{"id":<firstId+1>,...}]}
std::string body(std::string_view instance, int firstId, std::span<const int> values) {
  // For instance "1", firstId 1 and values 5, 6 the text is
  // {"id":"1","resources":[{"id":1,"value":5},{"id":2,"value":6}]}. The first resource is opened
  // here, so the loop adds a separator only from the second value on. The instance is inserted
  // unescaped.
  std::string text = "{\"id\":\"";
  text += instance;
  text += "\",\"resources\":[{\"id\":" + std::to_string(firstId) + ",\"value\":";
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) text += separator(firstId + static_cast<int>(k));
    text += std::to_string(values[k]);
  }
  return text + "}]}";
}

}  // namespace

int resourceCount(Object object) {
  switch (object) {
    case Object::Clock:
      return 3;
    case Object::LiveReadings:
      return 11;
    case Object::BoilerCircuit:
      return 8;
    case Object::Circuit:
      return 10;
    case Object::DailyChange1:
    case Object::DailyChange2:
      return 5;
    case Object::WeeklyChange:
      return 7;
  }
  // Reached only by a number outside the enumeration, cast to Object.
  return 0;
}

int replyLineCount(Object object) { return 11 + 4 * resourceCount(object); }

std::string requestText(std::string_view login, Object object, int instance) {
  return std::string(login) + "/" + std::to_string(static_cast<int>(object)) + "/" +
         std::to_string(instance);
}

std::string requestText(std::string_view login, Object object) {
  switch (object) {
    case Object::Clock:
    case Object::LiveReadings:
    case Object::BoilerCircuit:
      return requestText(login, object, 0);
    case Object::DailyChange1:
    case Object::DailyChange2:
    case Object::WeeklyChange:
      return requestText(login, object, 1);
    case Object::Circuit:
      break;
  }
  // Raised for Circuit, and also for a number that matches no case above.
  throw kit::EInvalidOperation("Circuit settings need the circuit number");
}

std::string circuitRequestText(std::string_view login, int circuit) {
  return requestText(login, Object::Circuit, circuit);
}

std::string boilerCircuitBody(int setTemperature, int delay) {
  const int values[] = {setTemperature, delay};
  return body("0", 0, values);
}

std::string dayTypeBody(bool weekdays) {
  // Written out by hand because body() takes integers only, while this value is a quoted text.
  return std::string("{\"id\":\"0\",\"resources\":[{\"id\":7,\"value\":") +
         (weekdays ? "\"true\"" : "\"false\"") + "}]}";
}

std::string circuitSettingsBody(std::span<const int, 4> values) { return body("1", 1, values); }
std::string dailyChangeBody(std::span<const int, 5> values) { return body("1", 1, values); }
std::string weeklyChangeBody(std::span<const int, 7> values) { return body("1", 1, values); }

std::string valueText(std::string_view line) { return kit::utf8::dropFront(line, kValuePrefix); }

std::int32_t toInteger(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a minus sign but not a plus sign.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be consumed: "12," or "12 " fails, as does a number beyond 32 bits. "+5"
  // gives 5, but "+-5" keeps its plus sign above and is refused here.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    throw kit::EConvertError("'" + std::string(text) + "' is not a valid integer value");
  }
  return value;
}

std::int32_t readInteger(std::string_view line) { return toInteger(valueText(line)); }

std::uint8_t readByte(std::string_view line) {
  // Wraps rather than clamps: 300 becomes 44 and -1 becomes 255.
  return static_cast<std::uint8_t>(readInteger(line) & 0xFF);
}

bool readBoolean(std::string_view line) { return valueText(line) == "true"; }

std::string readQuoted(std::string_view line) {
  const std::string text = kit::utf8::dropFront(line, kNameStart);
  // Drops the closing quote by taking one character less; the zero case keeps the unsigned length
  // from wrapping around on a line that is too short.
  return kit::utf8::left(text, kit::utf8::length(text) == 0 ? 0 : kit::utf8::length(text) - 1);
}

std::string decodeName(std::string_view line) {
  const std::u32string codes = kit::utf8::decode(line);
  std::u32string name;
  // Counts code points, not bytes, and stops before the last one, the closing quote. A line
  // shorter than the prefix yields an empty name.
  for (std::size_t i = kNameStart; i + 1 < codes.size(); ++i) {
    // Only the low 8 bits carry the code: 16 becomes U+0410, 49 a blank, 50 to 59 the digits 0 to
    // 9. Higher codes are skipped without a replacement.
    const char32_t c = codes[i] & 0xFF;
    if (c < 49) {
      name += static_cast<char32_t>(0x400 + c);
    } else if (c == 49) {
      name += U' ';
    } else if (c <= 59) {
      name += static_cast<char32_t>(U'0' + (c - 50));
    }
  }
  std::string text = kit::utf8::encode(name);
  return text == kUnsetName ? std::string() : text;
}

OutdoorTemperature decodeOutdoorTemperature(std::string_view valueText) {
  std::string text(valueText);
  // Clamping comes before the mask: 300 becomes 255 and shows no value, whereas masking alone
  // would turn it into a believable 44. Further on, 133 gives "-5" and "21" stays as it is.
  if (toInteger(text) > 255) text = "255";
  const auto b = static_cast<std::uint8_t>(toInteger(text) & 0xFF);
  if (b == 255) return {OutdoorTemperature::Kind::NoValue, ""};
  if (b >= 128) return {OutdoorTemperature::Kind::Negative, "-" + std::to_string(b - 128)};
  return {OutdoorTemperature::Kind::Positive, text};
}

// Both 0 and 128 read as 0.
int temperatureFromByte(std::uint8_t b) { return b < 128 ? b : -(b - 128); }

int encodeTemperature(double celsius) {
  // Truncation comes first, so -5.7 becomes -5 and is sent as 5 | 0x80 = 133, while -0.5 becomes
  // plain 0 without the sign bit. Whole values from -127 to 127 come back unchanged through
  // temperatureFromByte; larger magnitudes do not, and no range is checked here.
  const auto v = static_cast<int>(std::trunc(celsius));
  return v < 0 ? (-v) | 0x80 : v;
}

}  // namespace serverlink::exchange
