#pragma once
#include <chrono>
#include <functional>

namespace sim {

// The controller's wall clock in local civil time. Injected so that tests see fixed values.
using LocalClock = std::function<std::chrono::local_seconds()>;

// The machine's local time now.
std::chrono::local_seconds realLocalNow();

}  // namespace sim
