/*
 * Turns each call into one JSON line appended to a file that stays open for the object's lifetime.
 * The line is built before the mutex is taken, so threads wait only for the put and flush; lines
 * never mix, but may land slightly out of time order.
 */
#include "server/AuditLog.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace server {
namespace {

std::string utcNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  // The part within the second: 1234 ms since the epoch gives 234, printed as .234Z.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(ms));
  return text;
}

}  // namespace

AuditLog::AuditLog(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "a")) {
  if (!file_) throw std::runtime_error("cannot open audit log " + path.string());
}

AuditLog::~AuditLog() { std::fclose(file_); }

void AuditLog::write(const AuditEntry& e) {
  nlohmann::ordered_json line = {
      {"time", utcNow()},
      {"peer", e.peer},
      {"session", e.session},
      {"login", e.login},
      {"method", e.method},
      {"request", e.request},
      {"kind", e.kind ? nlohmann::ordered_json(*e.kind) : nullptr},
      {"body", e.body},
      {"outcome", e.outcome},
  };
  if (!e.error.empty()) line["error"] = e.error;
  // Cuts to whole microseconds: 12.3456 becomes 12345, then 12.345.
  line["duration_ms"] = static_cast<double>(static_cast<long long>(e.durationMs * 1000)) / 1000;
  // Indent -1 keeps the entry on one line; invalid UTF-8 becomes U+FFFD instead of throwing.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex_);
  std::fputs(text.c_str(), file_);
  std::fflush(file_);
}

}  // namespace server
