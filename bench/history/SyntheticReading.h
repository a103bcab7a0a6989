#pragma once
#include "history/Records.h"

#include <string>

namespace bench {

// A reading of controller number `controller` at its poll number `poll`, whose values change
// from poll to poll, so that every reading is a row of its own (the worst case).
inline history::Reading syntheticReading(std::string name, int controller, long long poll,
                                         history::Time time) {
  history::Reading r;
  r.controller = std::move(name);
  r.time = time;
  r.outdoor = static_cast<int>((poll + controller) % 40) - 20;
  for (std::size_t i = 0; i < r.flow.size(); ++i) {
    r.flow[i] = 40 + static_cast<int>((poll * static_cast<long long>(i + 1) + controller) % 40);
  }
  r.outputs = static_cast<std::uint32_t>(poll * 2654435761u) & 0x3FFFFF;
  r.boilerSet = 75;
  r.circuitSet = {18, 60, 55, 50, 35};
  return r;
}

}  // namespace bench
