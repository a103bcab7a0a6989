#pragma once
#include "history/Database.h"
#include "history/Records.h"
#include "history/SpillFile.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace history {

// Tunables of the store; the defaults suit a server polling thousands of controllers.
struct StoreOptions {
  int retentionDays = 90;  // chart buckets and closed journal entries older than this are deleted
  int rawDays = 7;         // readings themselves and minute buckets older than this are deleted
  // Readings waiting for the writer in memory: 80 s of 2 500 controllers. Beyond it they go
  // to the spill file, or are dropped without one.
  std::size_t queueCapacity = 50'000;
  std::filesystem::path spillPath;  // none: no spill file
  // 256 MiB: about 3 million readings, 80 minutes of 2 500 controllers.
  std::uintmax_t spillLimit = 256ULL << 20;
  std::chrono::milliseconds batchInterval{200};  // how long the writer gathers a batch
  std::size_t maxBatch = 5'000;                  // changes per transaction at most
  std::chrono::milliseconds retentionInterval{std::chrono::minutes(10)};
  std::chrono::milliseconds retryDelay{std::chrono::seconds(1)};  // after a failed batch
  std::function<Time()> now;                                      // default: the system clock
  std::function<void(const std::string&)> onError;                // default: a line on stderr
};

struct StoreStats {
  std::uint64_t written = 0;        // readings and events committed
  std::uint64_t dropped = 0;        // readings dropped because the queue was full
  std::uint64_t spilled = 0;        // readings put in the spill file
  std::uint64_t failedBatches = 0;  // transactions that failed (and were tried again)
  std::size_t queued = 0;
};

// The history of readings and the alarm journal in SQLite or PostgreSQL. Writes are queued and
// committed in batches by a writer thread of its own, so a caller never waits for the
// database; queries run on the caller's thread over a second connection.
//
// When the queue is full (the database is down or too slow), new readings go to the spill file
// and are written in their turn; once that is full too, they are dropped and counted, and the
// caller is not held up. Journal events are always queued, since they are few and an alarm
// must not go missing. A batch that fails is tried again after retryDelay, under the same
// batch number, so that one whose commit went through unseen is not counted twice.
class HistoryStore {
 public:
  // Opens "sqlite:PATH" or "postgresql://..."; nullptr for "none". Throws DatabaseError when
  // the database cannot be opened or the text names no back end.
  static std::unique_ptr<HistoryStore> open(const std::string& connection,
                                            StoreOptions options = {});

  // quick: a connection for the small queries the tiles make, so that they never wait behind
  // a long journal query; without it they share the reader's.
  HistoryStore(std::unique_ptr<Database> writer, std::unique_ptr<Database> reader,
               StoreOptions options, std::unique_ptr<Database> quick = nullptr);
  // Writes what is queued (one more try if the database fails), then stops the writer.
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Queues a reading; false when the queue is full and the reading was dropped.
  bool record(Reading reading);
  void record(const std::vector<JournalEvent>& events);
  // Another server stores this controller's readings now: the next one written here starts a
  // row of its own instead of extending the last row this store wrote.
  void forget(const std::string& controller);
  // Waits until everything queued before the call is committed; false if a write failed.
  bool flush();
  StoreStats stats() const;

  // Averages over at most maxPoints buckets of [from, to), oldest first.
  std::vector<TemperaturePoint> temperatures(const std::string& controller, Time from, Time to,
                                             int maxPoints = 1000);
  // Newest first; filter.before pages on.
  std::vector<JournalEntry> journal(const JournalFilter& filter);
  long long journalCount(const JournalFilter& filter);
  // Entries not yet cleared, oldest first; over the quick connection.
  std::vector<JournalEntry> openEntries();
  std::vector<LatestState> latest();
  // The latest readings of the given controllers only; over the quick connection, so that a
  // long journal read or export does not hold the tiles.
  std::vector<LatestState> latest(const std::vector<std::string>& names);
  // Acknowledges an entry not yet acknowledged; when controller is given, only an entry of that
  // controller. False when there was no such entry.
  bool acknowledge(long long id, const std::string& login,
                   const std::optional<std::string>& controller = std::nullopt,
                   const std::string& comment = {});
  // Shelving (see Database); over the quick connection, like acknowledge.
  bool shelve(long long id, Time until, const std::string& login, const std::string& reason);
  bool unshelve(long long id);
  std::map<std::string, std::vector<int>> openKinds();
  // The journal's open entries as the writer found them when it first reached the database,
  // before it wrote anything; once, and nullopt until then (for a server started while the
  // database was away).
  std::optional<std::map<std::string, std::vector<int>>> takeOpenKinds();
  // Runs the periodic upkeep now: the delete of old history, then the packing of past hours and
  // days.
  void enforceRetention();

  // An hour (or a day) is packed once it ended this long ago: a batch tried again or written
  // late after a short outage still finds its rows.
  static constexpr std::chrono::minutes kPackAfter{5};
  // The periodic upkeep packs for this long at most, so that the writer goes on with the queue
  // (80 s of readings); a database of many hours not yet packed (one written by an older
  // version) is packed over several runs.
  static constexpr std::chrono::seconds kPackBudget{10};

 private:
  // Readings in the spill file, in their place in the queue.
  struct Spilled {
    std::uint64_t count;
  };
  using Item = std::variant<Reading, JournalEvent, Spilled>;
  struct Row {
    Time start, end;
    Reading values;
  };

  void run();
  // Under mutex_: moves the next batch from the queue; with a chunk of the spill file, that
  // alone. Returns its number.
  Database::Batch takeBatch(std::vector<Item>& batch, std::optional<SpillFile::Chunk>& chunk);
  // Under mutex_: the spill file lost what followed a damaged record.
  void forgetSpilled();
  bool writeBatch(const std::vector<Item>& batch, const Database::Batch& number);
  void loadOpenKinds();  // throws DatabaseError while the database is away
  void report(const std::string& text) const;
  Time now() const;

  StoreOptions options_;
  std::unique_ptr<Database> writer_;  // used by the writer thread only
  std::mutex readerMutex_;
  std::unique_ptr<Database> reader_;
  std::mutex quickMutex_;
  std::unique_ptr<Database> quick_;  // may be null: then the reader's

  mutable std::mutex mutex_;
  std::condition_variable wake_;      // the writer: work, flush or stop
  std::condition_variable progress_;  // flush(): a batch was committed or failed
  std::deque<Item> queue_;
  std::size_t queuedReadings_ = 0;  // in memory
  std::uint64_t waiting_ = 0;       // items the queue stands for, spilled readings included
  std::unique_ptr<SpillFile> spill_;
  std::uint64_t batchNonce_ = 0;  // this run's batch numbers are made from it
  std::uint64_t batchesTaken_ = 0;
  std::uint64_t enqueued_ = 0;   // items ever queued
  std::uint64_t processed_ = 0;  // items taken and committed
  bool flushWanted_ = false;
  bool stopping_ = false;
  bool droppingReported_ = false;
  std::vector<std::string> forgotten_;  // taken out of lastRows_ before the next batch
  StoreStats stats_;

  std::unordered_map<std::string, Row> lastRows_;  // per controller, writer thread only
  bool failing_ = false;                           // writer thread only
  // Under mutex_; openKindsLoaded_ is written by the writer thread only.
  std::map<std::string, std::vector<int>> openKindsAtStart_;
  bool openKindsLoaded_ = false;
  bool openKindsTaken_ = false;
  std::thread thread_;
};

}  // namespace history
