#pragma once
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace server {

// One call as the audit log records it. Never holds a password.
struct AuditEntry {
  std::string peer;
  std::string session;
  std::string login;
  std::string method;
  std::string request;
  std::optional<int> kind;
  std::string body;
  std::string outcome;  // ok, authorized, refused, locked, expired, error
  std::string error;
  double durationMs = 0;
};

// Appends one JSON line per call, flushed at once so a crash loses nothing. Thread-safe.
class AuditLog {
 public:
  // Throws std::runtime_error naming the file when it cannot be opened.
  explicit AuditLog(const std::filesystem::path& path);
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  void write(const AuditEntry& entry);

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

}  // namespace server
