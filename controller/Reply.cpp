/*
 * Collects the resources first, then moves them into a fixed envelope; ordered_json keeps
 * insertion order, which holds each value on a predictable line.
 */
#include "controller/Reply.h"

namespace controller {

std::string contentReply(int instance, int firstId,
                         const std::vector<nlohmann::ordered_json>& values) {
  nlohmann::ordered_json resources = nlohmann::ordered_json::array();
  int id = firstId;
  for (const auto& value : values) {
    resources.push_back({{"id", id++}, {"value", value}});
  }
  const nlohmann::ordered_json reply = {
      {"status", "CONTENT"},
      {"valid", true},
      {"success", true},
      {"failure", false},
      {"content", {{"id", instance}, {"resources", std::move(resources)}}},
  };
  // dump throws if a string value is not valid UTF-8.
  return reply.dump(4);
}

}  // namespace controller
