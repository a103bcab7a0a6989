#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace controller {

// A read's answer: one instance, pretty-printed with a 4-blank indent and LF line ends and no
// final newline, so that N resources take exactly 11 + 4N lines and every value line starts
// with the same 25 characters. Resources are numbered from firstId in list order.
std::string contentReply(int instance, int firstId,
                         const std::vector<nlohmann::ordered_json>& values);

}  // namespace controller
