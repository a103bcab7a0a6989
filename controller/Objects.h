#pragma once
#include <span>
#include <stdexcept>
#include <string_view>

// The controller's objects as the exchange carries them: which instances each has, and its
// resources in reply order with their value kinds and what a write may store in them.
namespace controller {

inline constexpr int kClockObject = 26243;
inline constexpr int kLiveObject = 26244;
inline constexpr int kBoilerObject = 26245;
inline constexpr int kCircuitObject = 26246;
inline constexpr int kDailyChange1Object = 26247;
inline constexpr int kDailyChange2Object = 26248;
inline constexpr int kWeeklyChangeObject = 26249;
inline constexpr int kCircuitCount = 5;

// A request that names no object instance of the controller, or a write it would not take.
class ObjectError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// How a value is written in a reply.
enum class ValueKind {
  Integer,
  TemperatureByte,  // signed temperature byte, 0..255
  BitWord,
  Boolean,     // bare true / false
  QuotedText,  // a JSON string
  CodedName,   // a JSON string of name codes (CodedName.h)
};

// What a write may store in a resource, as the controller keeps it.
enum class WriteKind {
  ReadOnly,
  Byte,             // 0..255
  TemperatureByte,  // 0..255, the encoded temperature
  Hour,             // 0..23
  Minute,           // 0..59
  Weekday,          // 1 Monday .. 7 Sunday
  DayType,          // the quoted text "true" (weekdays) or "false" (weekend)
};

struct Resource {
  int id;
  ValueKind kind;
  WriteKind write;
  std::string_view meaning;
  // As SenML writes units ("Cel" for degrees Celsius); empty where the value has none or is
  // encoded (a temperature byte).
  std::string_view units;
};

struct ObjectInfo {
  int number;
  int firstInstance, lastInstance;      // the instances a request may name
  std::string_view bodyInstance;        // the instance id a write body names
  std::span<const Resource> resources;  // in reply order (position k at index k)
  std::string_view meaning;
};

// The catalogue entry of an object; throws ObjectError for a number outside 26243..26249.
const ObjectInfo& objectInfo(int object);

// Throws ObjectError unless object/instance is one of the controller's instances.
void checkAddress(int object, int instance);

// The resource with the given id, or nullptr.
const Resource* findResource(const ObjectInfo& object, int id);

// A reply to a read of N resources has 11 + 4N lines; position k's value stands on line 10 + 4k.
constexpr int replyLineCount(int resources) { return 11 + 4 * resources; }
constexpr int valueLine(int position) { return 10 + 4 * position; }

// Positions of the live readings (object 26244).
namespace live {
inline constexpr int kOutdoor = 0;
inline constexpr int kBoilerFlow = 1;  // circuits 1..5 follow at 2..6
inline constexpr int kOutputs1 = 7;    // bits 8..15 OUT1..OUT8, bits 0..7 OUT9..OUT16
inline constexpr int kOutputs2 = 8;    // bits 0..5 OUT17..OUT22, request flags 6 and 7
inline constexpr int kAlarms = 9;
inline constexpr int kSensorFaults = 10;
// The flags of kOutputs2 that the controller raises per reading session.
inline constexpr int kSettingsChangedFlag = 1 << 6;
inline constexpr int kClockReadFlag = 1 << 7;
inline constexpr int kOutputCount = 22;
}  // namespace live

}  // namespace controller
