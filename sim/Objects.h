#pragma once
#include "controller/Objects.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

// The controller objects the console exchanges (from the catalogue), and what a write to them
// may carry.
namespace sim {

using controller::checkAddress;
using controller::kBoilerObject;
using controller::kCircuitCount;
using controller::kCircuitObject;
using controller::kClockObject;
using controller::kDailyChange1Object;
using controller::kDailyChange2Object;
using controller::kLiveObject;
using controller::kWeeklyChangeObject;
using controller::ObjectError;

// One resource of a checked write; the day type is carried as 1 (weekdays) or 0 (weekend).
struct ResourceValue {
  int id = 0;
  int value = 0;
  bool operator==(const ResourceValue&) const = default;
};
using WriteValues = std::vector<ResourceValue>;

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
