/*
 * Takes readings and journal events from callers into a queue in memory and writes them to the
 * database in batches on one background thread, so that recording does not wait for the database.
 * Readings beyond the queue's capacity go to a spill file, whose place in the queue a Spilled mark
 * holds. The thread takes a batch, turns its readings into new or extended rows and commits it; a
 * failed batch is kept with its number and tried again. Between batches it deletes and packs old
 * history. Queries go past the queue over separate connections with their own mutexes, so they see
 * only what has been committed.
 */
#include "history/HistoryStore.h"

#include <iostream>
#include <random>

namespace history {
namespace {

// A well-mixed 64-bit number from two: a spill file's nonce and a chunk's place.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  // The unsigned arithmetic wraps on purpose. The multipliers are odd and the shift steps
  // reversible, so for one a, different values of b always give different numbers. Without the +
  // 1, a = 0 and b = 0 would give 0.
  std::uint64_t z = a + 0x9e3779b97f4a7c15ULL * (b + 1);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

// Returns null for "none", so callers must be ready for having no history. The three connections
// let the writing thread, long queries and short operator calls run without waiting for each
// other's mutex.
std::unique_ptr<HistoryStore> HistoryStore::open(const std::string& connection,
                                                 StoreOptions options) {
  if (backendOf(connection) == "none") return nullptr;
  auto writer = Database::open(connection);
  auto reader = Database::open(connection);
  auto quick = Database::open(connection);
  return std::make_unique<HistoryStore>(std::move(writer), std::move(reader), std::move(options),
                                        std::move(quick));
}

HistoryStore::HistoryStore(std::unique_ptr<Database> writer, std::unique_ptr<Database> reader,
                           StoreOptions options, std::unique_ptr<Database> quick)
    : options_(std::move(options)),
      writer_(std::move(writer)),
      reader_(std::move(reader)),
      quick_(std::move(quick)) {
  std::random_device random;
  // Two draws fill the 64 bits. The nonce keeps this run's batch numbers apart from those of
  // earlier runs; otherwise a new batch could be mistaken for one already committed and be
  // skipped.
  batchNonce_ = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  if (!options_.spillPath.empty()) {
    try {
      spill_ = std::make_unique<SpillFile>(options_.spillPath, options_.spillLimit);
    } catch (const std::runtime_error& e) {
      // Not fatal: spill_ stays null and the store works from memory alone.
      report(std::string(e.what()) + "; readings beyond the queue in memory are dropped");
    }
  }
  if (spill_) {
    // Left by a run that stopped during an outage: older than anything this run reads.
    if (const auto left = spill_->takenOver()) {
      // No lock is needed yet, as the writing thread does not exist. The mark must be in place
      // before it starts and before record can add anything behind it.
      queue_.push_back(Spilled{left});
      waiting_ += left;
      enqueued_ += left;
      report(std::to_string(left) + " readings that the last run kept in " +
             options_.spillPath.string() + " are written first");
    }
  }
  // Started last, because run uses the members set up above.
  thread_ = std::thread([this] { run(); });
}

// Blocks until the thread has written what is queued or a write has failed. A batch waiting for
// its retry gets one more attempt.
HistoryStore::~HistoryStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Time HistoryStore::now() const {
  if (options_.now) return options_.now();
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// May be called with mutex_ held, as forgetSpilled and the end of run do, so an onError handler
// must not call back into methods that lock mutex_.
void HistoryStore::report(const std::string& text) const {
  if (options_.onError) {
    options_.onError(text);
  } else {
    std::cerr << "history: " << text << '\n';
  }
}

bool HistoryStore::record(Reading reading) {
  {
    std::lock_guard lock(mutex_);
    // queuedReadings_ counts only readings in memory, not events or marks. With a capacity of 2
    // and nothing taken meanwhile, readings a, b, c, d, an event and reading e leave a, b,
    // Spilled{2}, the event, Spilled{1}.
    if (queuedReadings_ >= options_.queueCapacity && spill_ && spill_->append(reading)) {
      // One mark per run of spilled readings keeps their place among the journal's events.
      if (auto* last = queue_.empty() ? nullptr : std::get_if<Spilled>(&queue_.back())) {
        ++last->count;
      } else {
        queue_.push_back(Spilled{1});
      }
      ++waiting_;
      ++enqueued_;
      ++stats_.spilled;
      return true;
    }
    // Still full here means that there is no spill file or that it did not take the reading.
    if (queuedReadings_ >= options_.queueCapacity) {
      ++stats_.dropped;
      // Only the first drop goes on to the report below, which is made after the lock is released.
      if (droppingReported_) return false;
      droppingReported_ = true;
    } else {
      queue_.push_back(std::move(reading));
      ++queuedReadings_;
      ++waiting_;
      ++enqueued_;
      // A smaller queue waits for the batch interval to run out, or for a flush.
      if (queue_.size() >= options_.maxBatch) wake_.notify_one();
      return true;
    }
  }
  report("the write queue is full (" + std::to_string(options_.queueCapacity) +
         (spill_ ? " readings, and the spill file " + options_.spillPath.string() + ")"
                 : " readings)") +
         ": new readings are dropped until the database catches up");
  return false;
}

// Events are accepted whatever the queue's size and do not count towards its capacity.
void HistoryStore::record(const std::vector<JournalEvent>& events) {
  if (events.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& event : events) queue_.push_back(event);
  enqueued_ += events.size();
  waiting_ += events.size();
}

// Waits until everything queued before the call is processed, or until any batch fails after it.
// False means that some of it is still unwritten; it stays queued and is tried again.
bool HistoryStore::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = enqueued_;
  const std::uint64_t failures = stats_.failedBatches;
  flushWanted_ = true;
  wake_.notify_one();
  progress_.wait(lock, [&] { return processed_ >= target || stats_.failedBatches > failures; });
  return processed_ >= target;
}

StoreStats HistoryStore::stats() const {
  std::lock_guard lock(mutex_);
  StoreStats s = stats_;
  // Includes spilled readings, but not the batch now being written or retried.
  s.queued = static_cast<std::size_t>(waiting_);
  return s;
}

// The caller holds mutex_. Leaves batch empty when there is nothing to take.
Database::Batch HistoryStore::takeBatch(std::vector<Item>& batch,
                                        std::optional<SpillFile::Chunk>& chunk) {
  while (!queue_.empty() && batch.size() < options_.maxBatch) {
    if (auto* spilled = std::get_if<Spilled>(&queue_.front())) {
      // Spilled readings are not mixed with items from memory: the mark stays at the front and
      // starts the next batch.
      if (!batch.empty()) break;
      // A chunk of the spill file is a batch of its own, numbered by its place in the file:
      // after a restart the same readings make the same batch again.
      chunk = spill_->read(std::min<std::uint64_t>(spilled->count, options_.maxBatch));
      for (auto& r : chunk->readings) batch.emplace_back(std::move(r));
      chunk->readings.clear();
      // Counts what was really read, which can be less than asked for when a record is damaged.
      waiting_ -= batch.size();
      spilled->count -= batch.size();
      if (spilled->count == 0) queue_.pop_front();
      if (chunk->damaged) forgetSpilled();
      return {static_cast<long long>(mix(spill_->nonce(), chunk->offset)), now()};
    }
    if (std::holds_alternative<Reading>(queue_.front())) --queuedReadings_;
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
    --waiting_;
  }
  // An empty round uses up a number too, which does no harm: the numbers need only differ.
  return {static_cast<long long>(mix(batchNonce_, ++batchesTaken_)), now()};
}

// The caller holds mutex_. The marks no longer lead to readable records, so all of them go. If 40
// readings were read from a mark of 250 and a later mark holds 5, 210 + 5 = 215 are lost. waiting_
// and enqueued_ fall together, which keeps their difference, the number of items taken, unchanged.
void HistoryStore::forgetSpilled() {
  std::uint64_t lost = 0;
  std::erase_if(queue_, [&](const Item& item) {
    const auto* spilled = std::get_if<Spilled>(&item);
    if (spilled) lost += spilled->count;
    return spilled != nullptr;
  });
  waiting_ -= lost;
  enqueued_ -= lost;
  stats_.dropped += lost;
  report("the spill file " + options_.spillPath.string() + " holds a damaged record: the " +
         std::to_string(lost) + " readings after it are lost");
}

void HistoryStore::run() {
  auto nextRetention = std::chrono::steady_clock::now();
  std::vector<Item> batch;                // kept across a failure, to be tried again
  std::optional<SpillFile::Chunk> chunk;  // the part of the spill file the batch is
  Database::Batch number{};
  for (;;) {
    // Once the database has been reached: while it is away, the writes say so.
    if (openKindsLoaded_ && std::chrono::steady_clock::now() >= nextRetention) {
      // Moved on before the work, so a failed round waits for the next due time. Counting from the
      // last due time keeps the schedule from drifting.
      nextRetention += options_.retentionInterval;
      try {
        writer_->deleteBefore(now() - std::chrono::days(options_.retentionDays),
                              now() - std::chrono::days(options_.rawDays),
                              Database::Turn::Periodic);
      } catch (const DatabaseError& e) {
        // During an outage writeBatch has already reported the trouble.
        if (!failing_)
          report(std::string("the periodic delete of old history failed: ") + e.what());
      }
      try {
        // This runs on the writing thread, so the budget limits how long queued changes are held
        // up.
        writer_->pack(now() - kPackAfter, Database::Turn::Periodic,
                      std::chrono::steady_clock::now() + kPackBudget);
      } catch (const DatabaseError& e) {
        if (!failing_)
          report(std::string("packing the history of past hours and days failed: ") + e.what());
      }
    }
    bool stopping = false;
    std::uint64_t reached = 0;
    {
      std::unique_lock lock(mutex_);
      // A batch left from a failure keeps its number and chunk, by which the database can tell
      // that it was committed after all.
      if (batch.empty()) {
        wake_.wait_for(lock, options_.batchInterval, [&] {
          return stopping_ || flushWanted_ || queue_.size() >= options_.maxBatch;
        });
        // takeBatch sets the chunk only for spilled readings; an old one would make a batch from
        // memory look like part of the file.
        chunk.reset();
        number = takeBatch(batch, chunk);
      }
      flushWanted_ = false;
      // Waiting for half the capacity keeps a queue that hovers around full from reporting again
      // and again.
      if (queuedReadings_ < options_.queueCapacity / 2) droppingReported_ = false;
      stopping = stopping_;
      // Items taken so far, this batch included: with 10 enqueued and 4 waiting, 6. A retried
      // batch gives the same number, since nothing was taken in between.
      reached = enqueued_ - waiting_;
      if (batch.empty()) {
        // Stopping ends the loop here only once the queue is drained.
        if (stopping) return;
        continue;
      }
    }
    const bool written = writeBatch(batch, number);
    {
      std::lock_guard lock(mutex_);
      if (written) {
        processed_ = reached;
        stats_.written += batch.size();
        // Told only after the commit, so that readings of a failed batch are not given up.
        if (chunk) spill_->written(*chunk);
      } else {
        ++stats_.failedBatches;
      }
    }
    // Also after a failure, because flush gives up on one.
    progress_.notify_all();
    if (written) {
      batch.clear();
    } else if (stopping) {
      // What the spill file holds stays there for the next run.
      std::lock_guard lock(mutex_);
      // A batch from the file was read but not marked written, so it is kept as well. With such a
      // batch of 100, 260 waiting and 250 unread, 350 are kept and 100 + 260 - 350 = 10 are
      // reported as unwritten.
      const std::uint64_t kept = spill_ ? spill_->unread() + (chunk ? batch.size() : 0) : 0;
      report("stopping with " + std::to_string(batch.size() + waiting_ - kept) +
             " history changes that could not be written" +
             (kept ? "; " + std::to_string(kept) + " readings stay in the spill file " +
                         options_.spillPath.string() + " for the next run"
                   : ""));
      return;
    } else {
      std::unique_lock lock(mutex_);
      // Neither new readings nor a flush shortens this wait.
      wake_.wait_for(lock, options_.retryDelay, [&] { return stopping_; });
    }
  }
}

// Asks the database before locking, so record is not held up. If the query throws,
// openKindsLoaded_ stays false and the next attempt asks again.
void HistoryStore::loadOpenKinds() {
  auto open = writer_->openKinds();
  std::lock_guard lock(mutex_);
  openKindsAtStart_ = std::move(open);
  openKindsLoaded_ = true;
}

// Hands the kinds over once: nullopt before they are loaded and after they were taken, so a caller
// can poll it.
std::optional<std::map<std::string, std::vector<int>>> HistoryStore::takeOpenKinds() {
  std::lock_guard lock(mutex_);
  if (!openKindsLoaded_ || openKindsTaken_) return std::nullopt;
  openKindsTaken_ = true;
  return std::move(openKindsAtStart_);
}

void HistoryStore::forget(const std::string& controller) {
  std::lock_guard lock(mutex_);
  // lastRows_ is used by the writing thread without a lock, so the name is only noted here. The
  // next writeBatch drops the row, and the controller's next reading then starts a new one.
  forgotten_.push_back(controller);
}

bool HistoryStore::writeBatch(const std::vector<Item>& batch, const Database::Batch& number) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& controller : forgotten_) lastRows_.erase(controller);
    forgotten_.clear();
  }
  // Rows this batch starts or extends; they replace lastRows_ only once committed.
  std::unordered_map<std::string, Row> touched;
  std::vector<Database::Change> changes;
  changes.reserve(batch.size());
  for (const auto& item : batch) {
    if (const auto* event = std::get_if<JournalEvent>(&item)) {
      changes.emplace_back(*event);
      continue;
    }
    const auto& reading = std::get<Reading>(item);
    auto it = touched.find(reading.controller);
    if (it == touched.end()) {
      const auto last = lastRows_.find(reading.controller);
      // Works on a copy, so a failed batch leaves lastRows_ as the database has it and the retry
      // makes the same changes.
      if (last != lastRows_.end()) it = touched.emplace(reading.controller, last->second).first;
    }
    // Readings of 20 at 0 s, 20 at 10 s and 21 at 20 s give a new row, an extension of the row
    // started at 0 s, and another new row. A reading older than the row's end starts a new row
    // even with equal values, so an end never moves back.
    if (it != touched.end() && it->second.values.sameValues(reading) &&
        reading.time >= it->second.end) {
      it->second.end = reading.time;
      changes.emplace_back(Database::Extend{it->second.start, reading});
    } else {
      changes.emplace_back(Database::NewRow{reading});
      touched.insert_or_assign(reading.controller, Row{reading.time, reading.time, reading});
    }
  }
  try {
    // Nothing is written before the open entries are known: the journal's machines resume
    // from them as soon as the database is reached.
    if (!openKindsLoaded_) loadOpenKinds();
    // False when this batch was committed before and only its answer was lost: it counts as
    // written, as it is.
    writer_->write(changes, number);
  } catch (const DatabaseError& e) {
    // Said once per outage: the batch is tried again every retryDelay.
    if (!failing_) {
      report(std::string("writing ") + std::to_string(changes.size()) +
             " history changes failed; they are kept and tried again until the database "
             "takes them: " +
             e.what());
    }
    failing_ = true;
    return false;
  }
  if (failing_) report("the history database takes writes again");
  failing_ = false;
  // Also right for a batch found already committed, as its rows are in the database.
  for (auto& [controller, row] : touched) lastRows_.insert_or_assign(controller, std::move(row));
  return true;
}

std::vector<TemperaturePoint> HistoryStore::temperatures(const std::string& controller, Time from,
                                                         Time to, int maxPoints) {
  // Tells the database from when on readings and minute buckets can still be expected, matching
  // the cutoff of the periodic delete.
  const Time rawFrom = now() - std::chrono::days(options_.rawDays);
  std::lock_guard lock(readerMutex_);
  return reader_->temperatures(controller, from, to, maxPoints, rawFrom);
}

std::vector<JournalEntry> HistoryStore::journal(const JournalFilter& filter) {
  std::lock_guard lock(readerMutex_);
  return reader_->journal(filter);
}

long long HistoryStore::journalCount(const JournalFilter& filter) {
  std::lock_guard lock(readerMutex_);
  return reader_->journalCount(filter);
}

std::vector<JournalEntry> HistoryStore::openEntries() {
  // Without a quick connection this shares the reader and may wait behind a long chart query.
  if (!quick_) {
    std::lock_guard lock(readerMutex_);
    return reader_->openEntries();
  }
  std::lock_guard lock(quickMutex_);
  return quick_->openEntries();
}

std::vector<LatestState> HistoryStore::latest() {
  std::lock_guard lock(readerMutex_);
  return reader_->latest();
}

std::vector<LatestState> HistoryStore::latest(const std::vector<std::string>& names) {
  std::lock_guard lock(quickMutex_);
  return quick_->latest(names);
}

// Goes straight to the database instead of through the queue: the caller learns the result at
// once, and a DatabaseError reaches it instead of being retried.
bool HistoryStore::acknowledge(long long id, const std::string& login,
                               const std::optional<std::string>& controller,
                               const std::string& comment) {
  if (quick_) {
    std::lock_guard lock(quickMutex_);
    return quick_->acknowledge(id, login, now(), controller, comment);
  }
  std::lock_guard lock(readerMutex_);
  return reader_->acknowledge(id, login, now(), controller, comment);
}

bool HistoryStore::shelve(long long id, Time until, const std::string& login,
                          const std::string& reason) {
  if (quick_) {
    std::lock_guard lock(quickMutex_);
    return quick_->shelve(id, until, login, reason, now());
  }
  std::lock_guard lock(readerMutex_);
  return reader_->shelve(id, until, login, reason, now());
}

bool HistoryStore::unshelve(long long id) {
  if (quick_) {
    std::lock_guard lock(quickMutex_);
    return quick_->unshelve(id, now());
  }
  std::lock_guard lock(readerMutex_);
  return reader_->unshelve(id, now());
}

// Asks for the present state, unlike takeOpenKinds, which hands over what was loaded at the start.
std::map<std::string, std::vector<int>> HistoryStore::openKinds() {
  std::lock_guard lock(readerMutex_);
  return reader_->openKinds();
}

// Runs on the caller's thread, waits for its turn and packs without a time budget, so queries on
// the reader wait until it is done. Deleting first saves packing rows that are about to go.
void HistoryStore::enforceRetention() {
  std::lock_guard lock(readerMutex_);
  reader_->deleteBefore(now() - std::chrono::days(options_.retentionDays),
                        now() - std::chrono::days(options_.rawDays));
  reader_->pack(now() - kPackAfter);
}

}  // namespace history
