#include "lwm2m/ReadReply.h"

#include <algorithm>

namespace lwm2m {
namespace {

constexpr std::size_t kFlagPosition = 8;

bool isTrue(const nlohmann::json& object, const char* key, bool wanted) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>() == wanted;
}

}  // namespace

std::optional<Content> readContent(unsigned httpStatus, std::string_view body) {
  if (httpStatus != 200) return std::nullopt;
  const auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object() || answer.value("status", nlohmann::json()) != "CONTENT" ||
      !isTrue(answer, "success", true)) {
    return std::nullopt;
  }
  const auto content = answer.find("content");
  if (content == answer.end() || !content->is_object()) return std::nullopt;
  const auto id = content->find("id");
  const auto resources = content->find("resources");
  if (id == content->end() || resources == content->end() || !resources->is_array()) {
    return std::nullopt;
  }
  std::vector<std::pair<long long, nlohmann::ordered_json>> kept;
  for (const auto& resource : *resources) {
    if (!resource.is_object() || !resource.contains("value")) return std::nullopt;
    const auto rid = resource.find("id");
    if (rid == resource.end() || !rid->is_number_integer()) return std::nullopt;
    // Parsed unordered, so the value keeps nothing of the upstream's member order.
    kept.emplace_back(rid->get<long long>(), nlohmann::ordered_json(resource["value"]));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Content list = Content::array();
  for (auto& [rid, value] : kept) list.push_back({{"id", rid}, {"value", std::move(value)}});
  return Content{
      {"status", "CONTENT"},
      {"valid", answer.contains("valid") ? Content(answer["valid"]) : Content(true)},
      {"success", true},
      {"failure", answer.contains("failure") ? Content(answer["failure"]) : Content(false)},
      {"content", {{"id", Content(*id)}, {"resources", std::move(list)}}},
  };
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
