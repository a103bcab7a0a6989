/*
 * Turns the JSON reply texts of three controller objects into typed readings. Each decoder first
 * passes the reply through values(), which checks it against the object catalogue and returns the
 * resource values in catalogue order; the decoder then picks them by position. An empty result
 * from values() becomes an empty reading, while a content reply of the wrong shape ends in
 * ReplyError.
 */
#include "controller/Decode.h"

#include "controller/Alarms.h"
#include "controller/CodedName.h"
#include "controller/Objects.h"
#include "controller/TempByte.h"

#include <nlohmann/json.hpp>

namespace controller {
namespace {

using nlohmann::json;

// The resource values of a content reply to a read of the object, checked against the
// catalogue; nothing when the controller did not answer.
std::optional<json> values(int object, std::string_view reply) {
  const ObjectInfo& info = objectInfo(object);
  const std::string what = "reply of object " + std::to_string(object);
  const json doc = json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) throw ReplyError(what + " is not JSON");
  // The status is tested before the shape, so an answer without content is an absent reading and
  // not an error. A missing status reads as null and ends here too.
  if (doc.value("status", json()) != "CONTENT") return std::nullopt;
  const json* resources = nullptr;
  if (doc.contains("content") && doc["content"].is_object() &&
      doc["content"].contains("resources")) {
    resources = &doc["content"]["resources"];
  }
  // The count must match exactly, because the decoders index the result by position without bounds
  // checks of their own.
  if (!resources || !resources->is_array() || resources->size() != info.resources.size()) {
    throw ReplyError(what + " must hold " + std::to_string(info.resources.size()) + " resources");
  }
  json out = json::array();
  for (std::size_t k = 0; k < info.resources.size(); ++k) {
    const json& resource = (*resources)[k];
    const Resource& expected = info.resources[k];
    if (!resource.is_object() || resource.value("id", json()) != expected.id ||
        !resource.contains("value")) {
      throw ReplyError(what + ": position " + std::to_string(k) + " must be resource " +
                       std::to_string(expected.id) + " with a value");
    }
    const json& value = resource["value"];
    const bool fits = [&] {
      switch (expected.kind) {
        case ValueKind::Boolean:
          return value.is_boolean();
        case ValueKind::QuotedText:
        case ValueKind::CodedName:
          return value.is_string();
        default:
          // Temperature bytes, bit words and plain integers all need a JSON integer: 21 passes,
          // 21.0 does not.
          return value.is_number_integer();
      }
    }();
    if (!fits) {
      throw ReplyError(what + ": resource " + std::to_string(expected.id) + " (" +
                       std::string(expected.meaning) + ") has a value of the wrong kind");
    }
    out.push_back(value);
  }
  return out;
}

long long integer(const json& value) { return value.get<long long>(); }
// The mask wraps and does not clamp: 300 becomes 44 and -1 becomes 255.
int byte(const json& value) { return static_cast<int>(integer(value) & 0xFF); }

}  // namespace

std::optional<int> decodeOutdoor(long long value) {
  // Clamping comes before the mask, or 300 would pass as 44 °C; -1 masks to 255 and so also counts
  // as no value.
  const int b = static_cast<int>((value > kNoTemperature ? kNoTemperature : value) & 0xFF);
  if (b == kNoTemperature) return std::nullopt;
  if (b >= 128) return decodeTemperature(b);
  return static_cast<int>(value);
}

std::optional<LiveReading> decodeLive(std::string_view reply) {
  const auto v = values(kLiveObject, reply);
  if (!v) return std::nullopt;
  LiveReading r;
  r.outdoor = decodeOutdoor(integer((*v)[live::kOutdoor]));
  for (std::size_t i = 0; i < r.flow.size(); ++i) {
    const long long t = integer((*v)[live::kBoilerFlow + i]);
    // The low byte decides, but the whole number is stored: 60 is kept, while 127 and -5 (low byte
    // 251) leave the entry empty.
    if ((t & 0xFF) < 127) r.flow[i] = static_cast<int>(t);
  }
  const auto outputs1 = static_cast<std::uint32_t>(integer((*v)[live::kOutputs1]));
  const auto outputs2 = static_cast<std::uint32_t>(integer((*v)[live::kOutputs2]));
  // The first word has its bytes the other way round from the result: 0x0103 sets bits 0, 8 and 9,
  // which are OUT1, OUT9 and OUT10.
  r.outputs = ((outputs1 >> 8) & 0xFFu)      // OUT1..OUT8
              | ((outputs1 & 0xFFu) << 8)    // OUT9..OUT16
              | ((outputs2 & 0x3Fu) << 16);  // OUT17..OUT22
  r.settingsChanged = (outputs2 & live::kSettingsChangedFlag) != 0;
  r.clockAsked = (outputs2 & live::kClockReadFlag) != 0;
  r.alarmWord = alarmWord(static_cast<std::uint32_t>(integer((*v)[live::kAlarms])));
  r.sensorFaults = static_cast<std::uint8_t>(byte((*v)[live::kSensorFaults]));
  return r;
}

std::optional<BoilerReading> decodeBoiler(std::string_view reply) {
  const auto v = values(kBoilerObject, reply);
  if (!v) return std::nullopt;
  const json& r = *v;
  // Positions 2 and 3 are flags, checked for their kind but not kept.
  return BoilerReading{byte(r[0]), byte(r[1]),       byte(r[4]),
                       byte(r[5]), r[6].get<bool>(), r[7].get<bool>()};
}

std::optional<CircuitReading> decodeCircuit(std::string_view reply) {
  const auto v = values(kCircuitObject, reply);
  if (!v) return std::nullopt;
  const json& r = *v;
  // Circuit ids start at 1, so position k holds id k + 1; position 4, a flag, is skipped.
  CircuitReading c{byte(r[0]), byte(r[1]), byte(r[2]), byte(r[3]), byte(r[5]),
                   byte(r[6]), byte(r[7]), byte(r[8]), {}};
  try {
    c.name = decodeName(r[9].get<std::string>());
  } catch (const std::invalid_argument& e) {
    // Converted so that callers meet a badly encoded name as the same ReplyError as other
    // malformed content.
    throw ReplyError(std::string("reply of object 26246: ") + e.what());
  }
  return c;
}

}  // namespace controller
