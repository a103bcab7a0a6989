#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sim {

// A read's answer: one instance, pretty-printed with a 4-blank indent and LF line ends and no
// final newline, so that N resources take exactly 11 + 4N lines and every value line starts
// with the same 25 characters. Resources are numbered from firstId in list order.
std::string contentReply(int instance, int firstId,
                         const std::vector<nlohmann::ordered_json>& values);

// What a controller that does not answer gives: a short reply of another shape.
std::string notFoundReply();

// A write's result: a one-line text the console only displays.
std::string changedReply(int object, int instance, const std::vector<int>& resourceIds);

}  // namespace sim
