#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Typed readings from the reply texts of objects 26244, 26245 and 26246. Each decoder returns
// nothing when the controller did not answer (a reply of another shape than "CONTENT") and
// throws ReplyError when a content reply does not have the object's resources and kinds.
namespace controller {

class ReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Object 26244. Temperatures in °C; an empty one is a value the console would not show
// (outdoor 255 "no value", a flow temperature whose low byte is 127 or more: no sensor).
struct LiveReading {
  std::optional<int> outdoor;
  std::array<std::optional<int>, 6> flow;  // boiler circuit, then circuits 1..5
  std::uint32_t outputs = 0;               // bit k - 1 is OUTk, k = 1..22
  std::uint32_t alarmWord = 0;             // after alarmWord(): bit k is alarm kind k
  std::uint8_t sensorFaults = 0;           // bit 0 boiler circuit, bits 1..5 circuits 1..5
  // The request flags, raised per reading session and so not part of the plant's state.
  bool settingsChanged = false;  // asks for every settings object to be read again
  bool clockAsked = false;       // asks for the clock to be read

  bool outputOn(int k) const { return k >= 1 && k <= 22 && (outputs >> (k - 1)) & 1u; }
  bool operator==(const LiveReading&) const = default;
};

// Object 26245; bytes are the low 8 bits the console keeps.
struct BoilerReading {
  int setTemperature = 0;
  int delay = 0;
  int boilersInService = 0;
  int boilerKind = 0;  // 2: two burner stages
  bool reserveSelected = false;
  bool weekdays = false;  // day type
  bool operator==(const BoilerReading&) const = default;
};

// Object 26246, one circuit.
struct CircuitReading {
  int setTemperature = 0;  // with valve kind 1: the outdoor temperature that stops heating
  int minTemperature = 0;
  int hysteresis = 0;
  int curve = 0;
  int valveKind = 0;
  int circuitKind = 0;
  int pump = 0;
  int activeChange = 0;
  std::string name;  // display text; empty for a name never set
  bool operator==(const CircuitReading&) const = default;
};

std::optional<LiveReading> decodeLive(std::string_view reply);
std::optional<BoilerReading> decodeBoiler(std::string_view reply);
std::optional<CircuitReading> decodeCircuit(std::string_view reply);

// The outdoor temperature of a value as the console reads it: above 255 counts as 255 (no
// value); a low byte of 128..254 is -(b - 128) °C.
std::optional<int> decodeOutdoor(long long value);

}  // namespace controller
