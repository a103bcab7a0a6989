/*
 * Queues audit entries in memory and writes them as JSON lines from one writer thread. Entries
 * arrive by reserve and commit, which claim room beforehand, by writeLimited, which throttles per
 * address, or by tryWrite, which drops them when there is no room. mutex_ guards the queue,
 * counters and flags, while formatting and file output run outside it. A failed write or reopen
 * sets failed_, and reserve then refuses until a reopen succeeds.
 */
#include "audit/AuditLog.h"

#include "http/ShownText.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>

namespace server {
namespace {

// Bytes per text field at most, whatever characters a client chose, so that a line stays
// short: a login is at most 64 bytes, a request text a login and two numbers, a write body
// well under 200 bytes. A client controls most of these fields.
constexpr std::size_t kShortField = 64;
constexpr std::size_t kRequestField = 128;
constexpr std::size_t kLongField = 256;

std::string field(const std::string& text, std::size_t maxBytes) {
  return shownText(text, maxBytes, maxBytes);
}

std::string utcText(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  // The remainder is the fraction of the second: 1500 ms after the epoch gives 00:00:01 and
  // ".500".
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(ms));
  return text;
}

std::string dumped(const nlohmann::ordered_json& line) {
  // Invalid UTF-8 is replaced rather than thrown on; an exception leaving the writer thread would
  // end the process.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string lineOf(const AuditEntry& e) {
  nlohmann::ordered_json line = {
      {"time", utcText(e.time)},
      {"peer", field(e.peer, kShortField)},
      {"session", field(e.session, kShortField)},
      {"login", field(e.login, kShortField)},
      {"method", field(e.method, kShortField)},
      {"request", field(e.request, kRequestField)},
      {"kind", e.kind},
      {"body", field(e.body, kLongField)},
      {"outcome", field(e.outcome, kShortField)},
  };
  if (!e.error.empty()) line["error"] = field(e.error, kLongField);
  // Cuts to three decimals: 1.23456 becomes 1234, then 1.234.
  line["duration_ms"] = static_cast<double>(static_cast<long long>(e.durationMs * 1000)) / 1000;
  return dumped(line);
}

// One address's refused calls of a minute beyond those logged one by one.
std::string lineOf(const RefusalThrottle::Summary& s) {
  return dumped({{"time", utcText(s.from)},
                 {"peer", field(s.address, kShortField)},
                 {"method", "summary"},
                 {"outcome", "summarized"},
                 {"count", s.count},
                 {"outcomes", s.outcomes},
                 {"until", utcText(s.until)}});
}

}  // namespace

std::string sessionFingerprint(const std::string& id) {
  if (id.empty()) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(id.data()), id.size());
  // Eight hex digits and the terminating null, from the first four digest bytes. Lines of one
  // session can be matched without the id itself being logged.
  char hex[9];
  sodium_bin2hex(hex, sizeof hex, digest, 4);
  return hex;
}

AuditLog::AuditLog(std::filesystem::path path, std::size_t capacity, RefusalThrottle::Limits limits)
    : path_(std::move(path)), capacity_(capacity), throttle_(limits) {
  // Opening before the thread starts lets a bad path fail the constructor with no thread left to
  // join.
  open();
  if (!file_) {
    throw std::runtime_error("cannot open audit log " + path_.string() + ": " +
                             std::strerror(errno));
  }
  writer_ = std::thread([this] { run(); });
}

AuditLog::~AuditLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The writer returns only once the queue is empty, so queued entries are handled first. After
  // the join no lock is needed for dropped_ and file_.
  writer_.join();
  if (dropped_ > 0) {
    std::cerr << "kaldora-dispatchd: audit log: " << dropped_
              << " entries of reads, sessions or refused calls dropped\n";
  }
  if (file_) std::fclose(file_);
}

void AuditLog::open() {
  // Created owner-only: the log names logins and peers. An existing file keeps its mode, so
  // an administrator may grant a group 0640.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  file_ = fdopen(fd, "a");
  if (!file_) ::close(fd);
}

// Each true result must be paired with one commit or release, or the slot stays taken. With a
// capacity of 4, two queued entries and two reservations, the next call is refused.
bool AuditLog::reserve() {
  std::lock_guard lock(mutex_);
  if (!failed_ && queue_.size() + reserved_ < capacity_) {
    ++reserved_;
    return true;
  }
  if (!refusalSaid_) {
    refusalSaid_ = true;
    std::cerr << "kaldora-dispatchd: audit log "
              << (failed_ ? "cannot be written" : "cannot keep up (queue full)")
              << ": writes and logins are refused until it can" << std::endl;
  }
  return false;
}

void AuditLog::commit(AuditEntry entry) {
  {
    std::lock_guard lock(mutex_);
    // The reservation turns into a queue entry, so the total that reserve checks is unchanged and
    // no room check is needed here.
    --reserved_;
    queue_.push_back(std::move(entry));
    ++queuedTotal_;
  }
  wake_.notify_one();
}

void AuditLog::release() {
  std::lock_guard lock(mutex_);
  --reserved_;
}

void AuditLog::writeLimited(const std::string& address, AuditEntry entry) {
  {
    std::lock_guard lock(mutex_);
    // Summaries of a finished window are queued ahead of this entry.
    summarize(false);
    // A minute that opens here gives the writer a time to wake for its summaries.
    const bool opens = !throttle_.windowEnd();
    if (!throttle_.admit(address, entry.outcome, RefusalThrottle::Clock::now())) {
      // A call that opened a window wakes the writer even if it is not logged itself, because the
      // writer must change its open-ended wait for a timed one.
      if (!opens) return;
    } else if (failed_ || queue_.size() + reserved_ >= capacity_) {
      ++dropped_;
      if (!opens) return;
    } else {
      queue_.push_back(std::move(entry));
      ++queuedTotal_;
    }
  }
  wake_.notify_one();
}

// The caller must hold mutex_. Summaries are queued even when the queue is at capacity.
void AuditLog::summarize(bool closing) {
  const auto end = throttle_.windowEnd();
  const auto now = RefusalThrottle::Clock::now();
  if (!end || (!closing && now < *end)) return;
  for (auto& summary : throttle_.take(now)) {
    queue_.push_back(std::move(summary));
    ++queuedTotal_;
  }
}

void AuditLog::tryWrite(AuditEntry entry) {
  {
    std::lock_guard lock(mutex_);
    if (failed_ || queue_.size() + reserved_ >= capacity_) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(entry));
    ++queuedTotal_;
  }
  wake_.notify_one();
}

void AuditLog::reopen() {
  {
    std::lock_guard lock(mutex_);
    // Only a request: the writer thread swaps the file between batches, so file_ does not change
    // during a write.
    reopenWanted_ = true;
  }
  wake_.notify_one();
}

void AuditLog::flush() {
  std::unique_lock lock(mutex_);
  summarize(false);
  wake_.notify_one();
  // A running total keeps later entries from prolonging the wait: with 7 queued so far and 5
  // written, it ends at 7. Failed batches count as written too, so returning does not prove that
  // the entries reached the file.
  const auto target = queuedTotal_;
  drained_.wait(lock, [&] { return writtenTotal_ >= target || stopping_; });
}

void AuditLog::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto ready = [this] { return stopping_ || reopenWanted_ || !queue_.empty(); };
    // The timed wait lets a window's summaries come out at its end even if no further call
    // arrives.
    if (const auto end = throttle_.windowEnd()) {
      wake_.wait_until(lock, *end, ready);
    } else {
      wake_.wait(lock, ready);
    }
    // Stopping closes an open window early, so that its counts are still written.
    summarize(stopping_);
    // Handled before the batch is taken, so entries already waiting go to the newly opened file.
    if (reopenWanted_) {
      reopenWanted_ = false;
      if (file_) std::fclose(file_);
      file_ = nullptr;
      open();
      failed_ = file_ == nullptr;
      if (failed_) {
        std::cerr << "kaldora-dispatchd: cannot reopen audit log " << path_.string() << ": "
                  << std::strerror(errno) << std::endl;
      } else {
        refusalSaid_ = false;
      }
    }
    std::deque<Item> batch;
    batch.swap(queue_);
    // Dropped entries are said at most once a minute, so that the warning cannot flood stderr.
    const auto now = std::chrono::steady_clock::now();
    std::size_t droppedNow = 0;
    if (dropped_ > 0 && now - lastDropReport_ >= std::chrono::minutes(1)) {
      droppedNow = std::exchange(dropped_, 0);
      lastDropReport_ = now;
    }
    if (!batch.empty() || droppedNow > 0) {
      // Callers can keep queuing during slow output. writeBatch also locks mutex_ itself on
      // failure, so holding it here would deadlock.
      lock.unlock();
      if (droppedNow > 0) {
        std::cerr << "kaldora-dispatchd: audit log: " << droppedNow
                  << " entries of reads dropped (queue full or file failing)" << std::endl;
      }
      writeBatch(batch);
      lock.lock();
      writtenTotal_ += batch.size();
      drained_.notify_all();
    }
    // Entries queued during the write get another pass before the thread ends.
    if (stopping_ && queue_.empty()) return;
  }
}

void AuditLog::writeBatch(std::deque<Item>& batch) {
  std::string text;
  for (const auto& item : batch) {
    text += std::visit([](const auto& entry) { return lineOf(entry); }, item);
  }
  const bool ok = file_ && std::fwrite(text.data(), 1, text.size(), file_) == text.size() &&
                  std::fflush(file_) == 0;
  if (ok) return;
  // Saved first, since the locking and printing below may change errno.
  const int error = errno;
  std::lock_guard lock(mutex_);
  if (!failed_) {
    failed_ = true;
    std::cerr << "kaldora-dispatchd: cannot write audit log " << path_.string() << ": "
              << std::strerror(error) << "; writes and logins are refused until SIGHUP reopens it"
              << std::endl;
    refusalSaid_ = true;
  }
}

}  // namespace server
