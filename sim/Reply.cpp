/*
 * Builds the two short JSON answers that carry no readings; ordered_json keeps the fields in the
 * order written here.
 */
#include "sim/Reply.h"

namespace sim {

std::string notFoundReply() {
  return nlohmann::ordered_json{{"status", "NOT_FOUND"}, {"success", false}}.dump(4);
}

std::string changedReply(int object, int instance, const std::vector<int>& resourceIds) {
  return nlohmann::ordered_json{
      {"status", "CHANGED"}, {"object", object}, {"instance", instance}, {"resources", resourceIds}}
      .dump();
}

}  // namespace sim
