#include "sim/Objects.h"

#include <algorithm>
#include <map>
#include <string>

namespace sim {
namespace {

enum class Kind { Byte, TemperatureByte, Hour, Minute, Weekday, DayType };

using WritableTable = std::map<int, Kind>;

const WritableTable& writable(int object) {
  static const WritableTable none;
  static const WritableTable boiler{{0, Kind::Byte}, {1, Kind::Byte}, {7, Kind::DayType}};
  static const WritableTable circuit{
      {1, Kind::Byte}, {2, Kind::Byte}, {3, Kind::Byte}, {4, Kind::Byte}};
  static const WritableTable daily{{1, Kind::TemperatureByte},
                                   {2, Kind::Hour},
                                   {3, Kind::Minute},
                                   {4, Kind::Hour},
                                   {5, Kind::Minute}};
  static const WritableTable weekly{
      {1, Kind::TemperatureByte}, {2, Kind::Hour},    {3, Kind::Minute}, {4, Kind::Hour},
      {5, Kind::Minute},          {6, Kind::Weekday}, {7, Kind::Weekday}};
  switch (object) {
    case kBoilerObject:
      return boiler;
    case kCircuitObject:
      return circuit;
    case kDailyChange1Object:
    case kDailyChange2Object:
      return daily;
    case kWeeklyChangeObject:
      return weekly;
    default:
      return none;
  }
}

std::string idList(const WritableTable& table) {
  std::string out;
  for (const auto& [id, kind] : table) {
    if (!out.empty()) out += ", ";
    out += std::to_string(id);
  }
  return out;
}

int checkedValue(Kind kind, const nlohmann::json& value, const std::string& where) {
  if (kind == Kind::DayType) {
    if (value == "true") return 1;
    if (value == "false") return 0;
    throw ObjectError(where + ": the day type must be the text \"true\" or \"false\"");
  }
  if (!value.is_number_integer()) {
    throw ObjectError(where + ": value must be a whole number");
  }
  const auto number = value.get<long long>();
  struct Range {
    long long low, high;
    const char* what;
  };
  const Range range = [kind]() -> Range {
    switch (kind) {
      case Kind::Hour:
        return {0, 23, "an hour 0..23"};
      case Kind::Minute:
        return {0, 59, "a minute 0..59"};
      case Kind::Weekday:
        return {1, 7, "a weekday 1..7"};
      case Kind::TemperatureByte:
        return {0, 255, "a signed temperature byte 0..255"};
      default:
        return {0, 255, "a byte 0..255"};
    }
  }();
  if (number < range.low || number > range.high) {
    throw ObjectError(where + ": value " + std::to_string(number) + " is not " + range.what);
  }
  return static_cast<int>(number);
}

}  // namespace

void checkAddress(int object, int instance) {
  switch (object) {
    case kClockObject:
    case kLiveObject:
    case kBoilerObject:
      if (instance != 0) {
        throw ObjectError("object " + std::to_string(object) + " has only instance 0");
      }
      return;
    case kCircuitObject:
      if (instance < 1 || instance > kCircuitCount) {
        throw ObjectError("object 26246 has instances 1 to 5 (one per circuit)");
      }
      return;
    case kDailyChange1Object:
    case kDailyChange2Object:
    case kWeeklyChangeObject:
      if (instance != 1) {
        throw ObjectError("object " + std::to_string(object) + " has only instance 1");
      }
      return;
    default:
      throw ObjectError("unknown object " + std::to_string(object) +
                        "; the controller has objects 26243 to 26249");
  }
}

int resourceCount(int object) {
  switch (object) {
    case kClockObject:
      return 3;
    case kLiveObject:
      return 11;
    case kBoilerObject:
      return 8;
    case kCircuitObject:
      return 10;
    case kDailyChange1Object:
    case kDailyChange2Object:
      return 5;
    case kWeeklyChangeObject:
      return 7;
    default:
      throw ObjectError("unknown object " + std::to_string(object));
  }
}

int firstResourceId(int object) {
  return object == kClockObject || object == kLiveObject || object == kBoilerObject ? 0 : 1;
}

WriteValues checkWrite(int object, int instance, const nlohmann::json& body) {
  checkAddress(object, instance);
  const WritableTable& table = writable(object);
  if (table.empty()) {
    throw ObjectError("object " + std::to_string(object) + " is read-only");
  }
  if (!body.is_object() || body.size() != 2 || !body.contains("id") ||
      !body.contains("resources")) {
    throw ObjectError(
        R"(write body must be {"id":"<instance>","resources":[{"id":N,"value":V},...]})");
  }
  // The circuit of object 26246 travels in the request text only; the body names "1".
  const std::string expectedId = object == kBoilerObject ? "0" : "1";
  if (body["id"] != expectedId) {
    throw ObjectError("write body id must be the text \"" + expectedId + "\" for object " +
                      std::to_string(object));
  }
  const auto& resources = body["resources"];
  if (!resources.is_array() || resources.empty()) {
    throw ObjectError("write body resources must be a non-empty list");
  }
  WriteValues values;
  for (const auto& resource : resources) {
    if (!resource.is_object() || resource.size() != 2 || !resource.contains("id") ||
        !resource.contains("value") || !resource["id"].is_number_integer()) {
      throw ObjectError(R"(each written resource must be {"id":N,"value":V})");
    }
    const auto id = resource["id"].get<long long>();
    const auto entry = table.find(static_cast<int>(std::clamp(id, -1LL, 1000LL)));
    if (entry == table.end()) {
      throw ObjectError("resource " + std::to_string(id) + " of object " + std::to_string(object) +
                        " cannot be written; writable: " + idList(table));
    }
    const std::string where = "resource " + std::to_string(id);
    if (std::any_of(values.begin(), values.end(),
                    [&](const ResourceValue& v) { return v.id == entry->first; })) {
      throw ObjectError(where + " is written twice");
    }
    values.push_back({entry->first, checkedValue(entry->second, resource["value"], where)});
  }
  return values;
}

WriteValues checkWriteText(int object, int instance, std::string_view bodyText) {
  const auto body = nlohmann::json::parse(bodyText, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) {
    throw ObjectError("write body is not valid JSON");
  }
  return checkWrite(object, instance, body);
}

}  // namespace sim
