/*
 * Holds the fixed catalogue of the controller's objects, giving each its instance range and its
 * resources with their ids, value kinds and write kinds. kObjects ties the resource tables to
 * object numbers; objectInfo searches it, checkAddress builds on objectInfo, and findResource
 * looks for an id within an object already found. The reply decoders compare incoming resources
 * with these tables row by row, so row order and value kinds describe the reply format itself.
 */
#include "controller/Objects.h"

#include <array>
#include <string>

namespace controller {
namespace {

using V = ValueKind;
using W = WriteKind;

constexpr std::array<Resource, 3> kClock{{
    {0, V::QuotedText, W::ReadOnly, "date", ""},
    {1, V::QuotedText, W::ReadOnly, "time of day", ""},
    {2, V::Integer, W::ReadOnly, "day of the week, 1 Monday to 7 Sunday", ""},
}};

// Rows 1 to 6 must stay together in this order, since decodeLive reaches them as the boiler
// circuit's position plus 0 to 5.
constexpr std::array<Resource, 11> kLive{{
    {0, V::TemperatureByte, W::ReadOnly, "outdoor temperature, 255 no value", ""},
    {1, V::Integer, W::ReadOnly, "boiler circuit flow temperature", "Cel"},
    {2, V::Integer, W::ReadOnly, "circuit 1 temperature", "Cel"},
    {3, V::Integer, W::ReadOnly, "circuit 2 temperature", "Cel"},
    {4, V::Integer, W::ReadOnly, "circuit 3 temperature", "Cel"},
    {5, V::Integer, W::ReadOnly, "circuit 4 temperature", "Cel"},
    {6, V::Integer, W::ReadOnly, "circuit 5 temperature", "Cel"},
    {7, V::BitWord, W::ReadOnly, "outputs OUT1 to OUT16", ""},
    {8, V::BitWord, W::ReadOnly, "outputs OUT17 to OUT22 and the two request flags", ""},
    {9, V::BitWord, W::ReadOnly, "alarm bits", ""},
    {10, V::BitWord, W::ReadOnly, "temperature sensor faults", ""},
}};

// decodeBoiler picks rows by position, so a row added in the middle would shift the fields after
// it.
constexpr std::array<Resource, 8> kBoiler{{
    {0, V::Integer, W::Byte, "boiler circuit set temperature", "Cel"},
    {1, V::Integer, W::Byte, "delay", ""},
    {2, V::Boolean, W::ReadOnly, "flag", ""},
    {3, V::Boolean, W::ReadOnly, "flag", ""},
    {4, V::Integer, W::ReadOnly, "number of boilers in service", ""},
    {5, V::Integer, W::ReadOnly, "boiler kind, 2 two burner stages", ""},
    {6, V::Boolean, W::ReadOnly, "reserve boiler selected", ""},
    {7, V::Boolean, W::DayType, "day type, true weekdays", ""},
}};

// Ids start at 1 but positions at 0: the name, id 10, is read as position 9.
constexpr std::array<Resource, 10> kCircuit{{
    {1, V::Integer, W::Byte, "set temperature", "Cel"},
    {2, V::Integer, W::Byte, "minimum temperature", "Cel"},
    {3, V::Integer, W::Byte, "hysteresis", "Cel"},
    {4, V::Integer, W::Byte, "heating curve number", ""},
    {5, V::Boolean, W::ReadOnly, "flag", ""},
    {6, V::Integer, W::ReadOnly, "valve kind", ""},
    {7, V::Integer, W::ReadOnly, "circuit kind", ""},
    {8, V::Integer, W::ReadOnly, "circuit pump present", ""},
    {9, V::Integer, W::ReadOnly, "active temperature change", ""},
    {10, V::CodedName, W::ReadOnly, "circuit name", ""},
}};

// Both daily changes share this table, so an edit here alters two objects.
constexpr std::array<Resource, 5> kDaily{{
    {1, V::TemperatureByte, W::TemperatureByte, "temperature of the change", ""},
    {2, V::Integer, W::Hour, "start hour", ""},
    {3, V::Integer, W::Minute, "start minute", ""},
    {4, V::Integer, W::Hour, "end hour", ""},
    {5, V::Integer, W::Minute, "end minute", ""},
}};

// The first five rows repeat kDaily; the weekdays come after the times, not beside the hours they
// belong to.
constexpr std::array<Resource, 7> kWeekly{{
    {1, V::TemperatureByte, W::TemperatureByte, "temperature of the change", ""},
    {2, V::Integer, W::Hour, "start hour", ""},
    {3, V::Integer, W::Minute, "start minute", ""},
    {4, V::Integer, W::Hour, "end hour", ""},
    {5, V::Integer, W::Minute, "end minute", ""},
    {6, V::Integer, W::Weekday, "start day of the week", ""},
    {7, V::Integer, W::Weekday, "end day of the week", ""},
}};

// Instance bounds are inclusive. Except for the circuits both bounds are equal, which the last
// message of checkAddress relies on.
constexpr std::array<ObjectInfo, 7> kObjects{{
    {kClockObject, 0, 0, "0", kClock, "controller clock"},
    {kLiveObject, 0, 0, "0", kLive, "live readings"},
    {kBoilerObject, 0, 0, "0", kBoiler, "boiler-circuit settings"},
    {kCircuitObject, 1, kCircuitCount, "1", kCircuit, "circuit settings"},
    {kDailyChange1Object, 1, 1, "1", kDaily, "daily change 1"},
    {kDailyChange2Object, 1, 1, "1", kDaily, "daily change 2"},
    {kWeeklyChangeObject, 1, 1, "1", kWeekly, "weekly change"},
}};

}  // namespace

// The reference points into a constant table and stays valid for the whole run. An unknown number
// throws, so callers have no empty result to test for.
const ObjectInfo& objectInfo(int object) {
  for (const auto& info : kObjects) {
    if (info.number == object) return info;
  }
  throw ObjectError("unknown object " + std::to_string(object) +
                    "; the controller has objects 26243 to 26249");
}

void checkAddress(int object, int instance) {
  const ObjectInfo& info = objectInfo(object);
  if (instance >= info.firstInstance && instance <= info.lastInstance) return;
  // Only circuits have several instances and need a range in the message; instance 1 of object
  // 26244 goes on to "has only instance 0".
  if (object == kCircuitObject) {
    throw ObjectError("object 26246 has instances 1 to 5 (one per circuit)");
  }
  throw ObjectError("object " + std::to_string(object) + " has only instance " +
                    std::to_string(info.firstInstance));
}

// Returns null for an id the object lacks, which callers must test: id 0 exists in the boiler
// object but not in a circuit.
const Resource* findResource(const ObjectInfo& object, int id) {
  for (const auto& resource : object.resources) {
    if (resource.id == id) return &resource;
  }
  return nullptr;
}

}  // namespace controller
