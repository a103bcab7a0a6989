#pragma once
#include "controller/Reply.h"

#include <string>
#include <vector>

namespace sim {

// A read's answer in the layout the console expects.
using controller::contentReply;

// What a controller that does not answer gives: a short reply of another shape.
std::string notFoundReply();

// A write's result: a one-line text the console only displays.
std::string changedReply(int object, int instance, const std::vector<int>& resourceIds);

}  // namespace sim
