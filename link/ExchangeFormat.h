#pragma once
// The texts of a controller exchange: request texts naming an object
// instance, compact JSON write bodies built from fixed pieces, and the values
// read from the lines of a pretty-printed reply. Text is UTF-8; "characters"
// are code points.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace serverlink::exchange {

// Controller objects by number.
enum class Object : int {
  Clock = 26243,
  LiveReadings = 26244,
  BoilerCircuit = 26245,
  Circuit = 26246,  // instance = circuit number 1..5
  DailyChange1 = 26247,
  DailyChange2 = 26248,
  WeeklyChange = 26249,
};

// Resources in one reply of the object.
int resourceCount(Object object);
// Lines of a complete reply: 11 + 4 per resource.
int replyLineCount(Object object);
// The line holding the value at position k (10 + 4k).
constexpr int valueLine(int position) { return 10 + 4 * position; }

// login + "/" + object + "/" + instance, with nothing trimmed or escaped.
std::string requestText(std::string_view login, Object object, int instance);
// The fixed instance of the object: 0 for 26243..26245, 1 for 26247..26249.
// Circuit settings have no fixed instance; use circuitRequestText.
std::string requestText(std::string_view login, Object object);
// login + "/26246/" + n.
std::string circuitRequestText(std::string_view login, int circuit);

// Write bodies, values in ascending resource id order.
// Boiler circuit, resources 0 (set temperature) and 1 (delay).
std::string boilerCircuitBody(int setTemperature, int delay);
// Boiler circuit, resource 7 (day type), sent as the quoted "true"/"false".
std::string dayTypeBody(bool weekdays);
// Circuit settings, resources 1..4; the body's instance id is "1" for every
// circuit, whose number travels only in the request text.
std::string circuitSettingsBody(std::span<const int, 4> values);
// Daily change 1 or 2, resources 1..5 of instance "1".
std::string dailyChangeBody(std::span<const int, 5> values);
// Weekly change, resources 1..7 of instance "1".
std::string weeklyChangeBody(std::span<const int, 7> values);

// A value line without its fixed 25-character prefix.
std::string valueText(std::string_view line);
// Decimal integer conversion of a text; raises kit::EConvertError
// "'<text>' is not a valid integer value" for anything else.
std::int32_t toInteger(std::string_view text);
// The integer of a value line; raises kit::EConvertError.
std::int32_t readInteger(std::string_view line);
// The low 8 bits of a value line's integer, where a byte is stored.
std::uint8_t readByte(std::string_view line);
// True exactly when the value text is "true".
bool readBoolean(std::string_view line);
// The characters between the quotes of a quoted value.
std::string readQuoted(std::string_view line);
// The display text of a coded name; a name never set reads as "".
std::string decodeName(std::string_view line);

// The outdoor temperature as the display shows it.
struct OutdoorTemperature {
  enum class Kind { NoValue, Positive, Negative };
  Kind kind = Kind::NoValue;
  // Positive: the value text itself; Negative: "-" and the magnitude;
  // NoValue: empty. Without the unit.
  std::string text;
};
// Decodes the value text of the outdoor temperature; raises
// kit::EConvertError for a non-integer.
OutdoorTemperature decodeOutdoorTemperature(std::string_view valueText);

// A signed temperature byte in °C: 0..127 as they are, 128..255 as −(b − 128).
int temperatureFromByte(std::uint8_t b);
// A temperature for a write: truncated toward zero; negative values as their
// magnitude with bit 7 set (−5 → 133).
int encodeTemperature(double celsius);

}  // namespace serverlink::exchange
