/*
 * Checks a write request before it is applied and turns it into a list of resource ids and int
 * values. checkWriteText parses the text and refuses repeated members; checkWrite then tests the
 * address, the body's shape and each resource against the object's description, with checkedValue
 * judging the value by its kind. A broken rule throws, so the caller gets either the complete list
 * or nothing.
 */
#include "sim/Objects.h"

#include <algorithm>
#include <string>

namespace sim {
namespace {

using controller::objectInfo;
using controller::ObjectInfo;
using controller::WriteKind;

// An empty result also tells checkWrite that the whole object is read-only.
std::string writableIds(const ObjectInfo& info) {
  std::string out;
  for (const auto& resource : info.resources) {
    if (resource.write == WriteKind::ReadOnly) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(resource.id);
  }
  return out;
}

int checkedValue(WriteKind kind, const nlohmann::json& value, const std::string& where) {
  if (kind == WriteKind::DayType) {
    // The comparison is with a JSON text, so the JSON boolean true does not match and is refused.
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
  // The kind selects inclusive bounds and the words for the error: an hour of 24 is reported as
  // "value 24 is not an hour 0..23".
  const Range range = [kind]() -> Range {
    switch (kind) {
      case WriteKind::Hour:
        return {0, 23, "an hour 0..23"};
      case WriteKind::Minute:
        return {0, 59, "a minute 0..59"};
      case WriteKind::Weekday:
        return {1, 7, "a weekday 1..7"};
      case WriteKind::TemperatureByte:
        return {0, 255, "a signed temperature byte 0..255"};
      default:
        return {0, 255, "a byte 0..255"};
    }
  }();
  if (number < range.low || number > range.high) {
    throw ObjectError(where + ": value " + std::to_string(number) + " is not " + range.what);
  }
  // No upper bound above exceeds 255, so the cast loses nothing.
  return static_cast<int>(number);
}

}  // namespace

int resourceCount(int object) { return static_cast<int>(objectInfo(object).resources.size()); }

// Needs an object with at least one resource, as front() of an empty list is undefined.
int firstResourceId(int object) { return objectInfo(object).resources.front().id; }

WriteValues checkWrite(int object, int instance, const nlohmann::json& body) {
  checkAddress(object, instance);
  const ObjectInfo& info = objectInfo(object);
  const std::string writable = writableIds(info);
  if (writable.empty()) {
    throw ObjectError("object " + std::to_string(object) + " is read-only");
  }
  // Exactly two members with both names present leaves no room for an unknown one.
  if (!body.is_object() || body.size() != 2 || !body.contains("id") ||
      !body.contains("resources")) {
    throw ObjectError(
        R"(write body must be {"id":"<instance>","resources":[{"id":N,"value":V},...]})");
  }
  // The circuit of object 26246 travels in the request text only; the body names "1".
  const std::string expectedId(info.bodyInstance);
  // The id must be a JSON text; the number 1 does not match "1".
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
    // Clamped before the narrowing cast, which could turn 4294967297 into 1 and so hit a different
    // resource; here it becomes 1000.
    const auto* entry =
        controller::findResource(info, static_cast<int>(std::clamp(id, -1LL, 1000LL)));
    if (!entry || entry->write == WriteKind::ReadOnly) {
      throw ObjectError("resource " + std::to_string(id) + " of object " + std::to_string(object) +
                        " cannot be written; writable: " + writable);
    }
    const std::string where = "resource " + std::to_string(id);
    // values holds what has been accepted so far, so a repeated id is caught at its second entry,
    // even if both values are equal.
    if (std::any_of(values.begin(), values.end(),
                    [&](const ResourceValue& v) { return v.id == entry->id; })) {
      throw ObjectError(where + " is written twice");
    }
    values.push_back({entry->id, checkedValue(entry->write, resource["value"], where)});
  }
  return values;
}

WriteValues checkWriteText(int object, int instance, std::string_view bodyText) {
  // A repeated member would be read here as its last and elsewhere as its first: refused, at
  // any depth. Each open object counts its members; one that ends with fewer than were named
  // had a name twice.
  std::vector<std::size_t> named;
  bool repeated = false;
  // For {"id":"1","id":"2"} two keys are counted but the finished object has size 1, so repeated
  // is set. A nested object pushes a count of its own, so back() belongs to the innermost open
  // object.
  const auto body = nlohmann::json::parse(
      bodyText,
      [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
          named.push_back(0);
        } else if (event == Event::key) {
          ++named.back();
        } else if (event == Event::object_end) {
          repeated = repeated || parsed.size() != named.back();
          named.pop_back();
        }
        // Returning true keeps the parsed value; false would drop it from the result.
        return true;
      },
      /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value, which must not reach
  // checkWrite.
  if (body.is_discarded()) {
    throw ObjectError("write body is not valid JSON");
  }
  if (repeated) {
    throw ObjectError("write body names a member twice in one object");
  }
  return checkWrite(object, instance, body);
}

}  // namespace sim
