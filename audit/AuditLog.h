#pragma once
#include "audit/RefusalThrottle.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

namespace server {

// One call or session event as the audit log records it. Never holds a password or a
// session id (only its fingerprint).
struct AuditEntry {
  std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
  std::string peer;
  std::string session;  // fingerprint, see sessionFingerprint
  std::string login;
  std::string method;
  std::string request;
  nlohmann::json kind;  // as the client sent it, null when absent
  std::string body;
  std::string outcome;  // ok, authorized, refused, locked, busy, expired, created, error
  std::string error;
  double durationMs = 0;
};

// The first 8 hex digits of the id's SHA-256: tells sessions apart in the log without
// handing a reader of the log a bearer token.
std::string sessionFingerprint(const std::string& id);

// The audit log: one JSON line per entry, every text field capped in bytes. A writer thread
// behind a bounded queue does the file I/O in batches, so no I/O thread waits for the disk.
//
// Entries that must not be lost (writes, logins) reserve their place first: reserve() fails
// when the queue is full or the file cannot be written, and the caller then refuses the call.
// Other entries are offered with tryWrite and dropped, counted, when they do not fit. Those
// that one address can make in any number (refused calls, sessions made) go through
// writeLimited: a line each up to a budget per address and minute, then one summary line per
// address for the rest of that minute, written when the minute ends or the log closes.
class AuditLog {
 public:
  // Opens (creates 0600) the file; throws std::runtime_error naming it when it cannot.
  AuditLog(std::filesystem::path path, std::size_t capacity, RefusalThrottle::Limits limits = {});
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // A place in the queue for one entry, or false (said once on stderr).
  bool reserve();
  // Queues the entry for a place reserve() gave.
  void commit(AuditEntry entry);
  // Gives back a place reserve() gave, for an entry that goes to writeLimited instead.
  void release();
  // Queues the entry if it fits; otherwise drops and counts it.
  void tryWrite(AuditEntry entry);
  // As tryWrite while the address is within its budget; beyond it, counts the entry into the
  // address's summary line.
  void writeLimited(const std::string& address, AuditEntry entry);

  // Reopens the file at its path (after logrotate moved it); clears a write failure.
  void reopen();

  // Waits until everything queued so far is written, with the summaries of a minute that has
  // ended (tests, shutdown).
  void flush();

 private:
  using Item = std::variant<AuditEntry, RefusalThrottle::Summary>;

  void run();
  // Queues the summaries of the throttle's minute once it has ended, or at once when closing.
  void summarize(bool closing);
  void writeBatch(std::deque<Item>& batch);
  void open();

  const std::filesystem::path path_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Item> queue_;
  RefusalThrottle throttle_;
  std::size_t reserved_ = 0;
  std::size_t dropped_ = 0;  // not yet said on stderr
  std::chrono::steady_clock::time_point lastDropReport_;
  std::uint64_t queuedTotal_ = 0;
  std::uint64_t writtenTotal_ = 0;
  bool failed_ = false;       // the last write failed; writes are refused until reopen
  bool refusalSaid_ = false;  // the refusal was said on stderr
  bool reopenWanted_ = false;
  bool stopping_ = false;
  std::FILE* file_ = nullptr;  // only the writer thread touches it after construction
  std::thread writer_;
};

}  // namespace server
