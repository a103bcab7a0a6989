#pragma once
// The simulator sends circuit names in the controller's name codes.
#include "controller/CodedName.h"

namespace sim {
using controller::encodeName;
using controller::unsetName;
}  // namespace sim
