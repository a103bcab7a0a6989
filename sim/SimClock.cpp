#include "sim/SimClock.h"

#include <ctime>

namespace sim {

std::chrono::local_seconds realLocalNow() {
  // Every read asks the time; the conversion to local time takes the time-zone lock, so it
  // is done once a second per thread.
  thread_local std::time_t lastTime = -1;
  thread_local std::chrono::local_seconds lastLocal{};
  const std::time_t now = std::time(nullptr);
  if (now == lastTime) return lastLocal;
  std::tm local{};
  localtime_r(&now, &local);
  using namespace std::chrono;
  const auto day = local_days{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday};
  lastLocal = day + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
  lastTime = now;
  return lastLocal;
}

}  // namespace sim
