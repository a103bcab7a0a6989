#pragma once
// Output states as the displays test them.
#include "forms/ConsoleState.h"

namespace data {

// OUTk (k = 1..22) counts as on only when its byte is exactly 1.
inline bool outputOn(const ConsoleState& state, int k) {
  return state.OutputState[static_cast<std::size_t>(k - 1)] == 1;
}

}  // namespace data
