#include "lwm2m/ReadReply.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lwm2m {
namespace {

constexpr std::size_t kFlagPosition = 8;

using nlohmann::json;

bool isTrue(const json& object, const char* key, bool wanted) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>() == wanted;
}

// What a controller's resource holds; only such a value is copied into a reply, so that no
// copy or print of it recurses.
bool isScalar(const json& value) {
  return value.is_number() || value.is_boolean() || value.is_string();
}

// The member as a scalar: the fallback when it is absent, nullopt when it is not a scalar.
std::optional<Content> scalarMember(const json& object, const char* key, Content fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!isScalar(*it)) return std::nullopt;
  return Content(*it);
}

// The answer, or a discarded value when it is not JSON or nests deeper than maxDepth. The
// parser itself does not recurse; what nests deeper is skipped, not built.
json parseBounded(std::string_view body, int maxDepth) {
  bool tooDeep = false;
  auto answer = json::parse(
      body,
      [&](int depth, json::parse_event_t event, json&) {
        // depth counts the lists and objects around the one that starts.
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= maxDepth) {
          tooDeep = true;
        }
        return !tooDeep;
      },
      /*allow_exceptions=*/false);
  return tooDeep ? json(json::value_t::discarded) : answer;
}

// A whole number as an integer kind takes it: a JSON integer, a float without a fraction, or a
// text holding a decimal integer and nothing else.
std::optional<Content> integerValue(const Content& value) {
  if (value.is_number_integer()) return value;
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Within ±2^53, where a double still holds every integer exactly.
    if (std::trunc(number) != number || std::fabs(number) > 9007199254740992.0) {
      return std::nullopt;
    }
    return Content(static_cast<long long>(number));
  }
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  long long number = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return Content(number);
}

std::optional<Content> typedValue(controller::ValueKind kind, const Content& value) {
  using controller::ValueKind;
  switch (kind) {
    case ValueKind::Integer:
    case ValueKind::TemperatureByte:
    case ValueKind::BitWord:
      return integerValue(value);
    case ValueKind::Boolean:
      if (value.is_boolean()) return value;
      if (value == "true" || value == "false") return Content(value == "true");
      return std::nullopt;
    case ValueKind::QuotedText:
    case ValueKind::CodedName:
      if (value.is_string()) return value;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Content> readContent(const controller::ObjectInfo& object, unsigned httpStatus,
                                   std::string_view body, int maxDepth) {
  auto content = readContent(httpStatus, body, maxDepth);
  if (!content) return std::nullopt;
  auto& resources = (*content)["content"]["resources"];
  // Both lists are in ascending id order, so any resource missing, unknown or given twice
  // shows as a difference at some position.
  if (resources.size() != object.resources.size()) return std::nullopt;
  for (std::size_t k = 0; k < resources.size(); ++k) {
    const auto& expected = object.resources[k];
    auto& resource = resources[k];
    if (resource["id"] != expected.id) return std::nullopt;
    auto value = typedValue(expected.kind, resource["value"]);
    if (!value) return std::nullopt;
    resource["value"] = std::move(*value);
  }
  return content;
}

std::optional<Content> readContent(unsigned httpStatus, std::string_view body, int maxDepth) {
  if (httpStatus != 200) return std::nullopt;
  const auto answer = parseBounded(body, maxDepth);
  if (!answer.is_object() || !isTrue(answer, "success", true)) return std::nullopt;
  const auto status = answer.find("status");
  if (status == answer.end() || *status != "CONTENT") return std::nullopt;
  const auto content = answer.find("content");
  if (content == answer.end() || !content->is_object()) return std::nullopt;
  const auto id = content->find("id");
  const auto resources = content->find("resources");
  if (id == content->end() || !isScalar(*id) || resources == content->end() ||
      !resources->is_array()) {
    return std::nullopt;
  }
  const auto valid = scalarMember(answer, "valid", true);
  const auto failure = scalarMember(answer, "failure", false);
  if (!valid || !failure) return std::nullopt;
  std::vector<std::pair<long long, Content>> kept;
  for (const auto& resource : *resources) {
    if (!resource.is_object()) return std::nullopt;
    const auto rid = resource.find("id");
    const auto value = resource.find("value");
    if (rid == resource.end() || !rid->is_number_integer() || value == resource.end() ||
        !isScalar(*value)) {
      return std::nullopt;
    }
    kept.emplace_back(rid->get<long long>(), Content(*value));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Content list = Content::array();
  for (auto& [rid, value] : kept) list.push_back({{"id", rid}, {"value", std::move(value)}});
  return Content{
      {"status", "CONTENT"},
      {"valid", *valid},
      {"success", true},
      {"failure", *failure},
      {"content", {{"id", Content(*id)}, {"resources", std::move(list)}}},
  };
}

bool writeChanged(unsigned httpStatus, std::string_view body, int maxDepth) {
  if (httpStatus != 200) return false;
  const auto answer = parseBounded(body, maxDepth);
  if (!answer.is_object() || !isTrue(answer, "success", true)) return false;
  const auto status = answer.find("status");
  return status != answer.end() && *status == "CHANGED";
}

std::string replyText(const Content& content) { return content.dump(4); }

int flagWord(const Content& content) {
  const auto& resources = content["content"]["resources"];
  if (resources.size() <= kFlagPosition) return 0;
  const auto& value = resources[kFlagPosition]["value"];
  return value.is_number_integer() ? value.get<int>() : 0;
}

void setFlagWord(Content& content, int word) {
  auto& resources = content["content"]["resources"];
  if (resources.size() <= kFlagPosition) return;
  resources[kFlagPosition]["value"] = word;
}

}  // namespace lwm2m
