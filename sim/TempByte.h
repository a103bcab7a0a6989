#pragma once
// The simulator encodes temperatures as the controller's signed temperature bytes.
#include "controller/TempByte.h"

namespace sim {
using controller::decodeTemperature;
using controller::encodeTemperature;
using controller::kNoTemperature;
}  // namespace sim
