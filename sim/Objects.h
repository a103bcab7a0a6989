#pragma once
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>
#include <vector>

// The controller objects the console exchanges, and what a write to them may carry.
namespace sim {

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

// One resource of a checked write; the day type is carried as 1 (weekdays) or 0 (weekend).
struct ResourceValue {
  int id = 0;
  int value = 0;
  bool operator==(const ResourceValue&) const = default;
};
using WriteValues = std::vector<ResourceValue>;

// Throws ObjectError unless object/instance is one of the controller's instances.
void checkAddress(int object, int instance);

// Number of resources in a reply for the object, and the id of its first resource.
int resourceCount(int object);
int firstResourceId(int object);

// Checks a write body (already parsed JSON) against the object's writable resources and the
// byte ranges the controller stores; returns the values in body order. Throws ObjectError
// with a text that says what is wrong.
WriteValues checkWrite(int object, int instance, const nlohmann::json& body);

// As above, from the body text; a text that is not JSON is refused as well.
WriteValues checkWriteText(int object, int instance, std::string_view bodyText);

}  // namespace sim
