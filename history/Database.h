#pragma once
#include "history/PackedBuckets.h"
#include "history/PackedReadings.h"
#include "history/Records.h"
#include "history/SqlConnection.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace history {

// The history's schema and every statement it runs, written once for SQLite and PostgreSQL.
class Database {
 public:
  // A reading whose values differ from its controller's previous row starts a new row; one
  // that repeats them moves the end of the row that started at start to its time. Either way
  // it counts into the chart's buckets.
  struct NewRow {
    Reading reading;
  };
  struct Extend {
    Time start;
    Reading reading;
  };

  // Width of the chart's buckets: sums and counts per controller and 5 minutes, so that a long
  // range is charted from a few thousand rows instead of one row per poll.
  static constexpr std::chrono::milliseconds kChartBucket{std::chrono::minutes(5)};
  // The same per minute, for the 24-hour chart (500 points of about 3 minutes), which must not
  // need the readings themselves. Kept as long as the readings (raw-days): older ranges are
  // drawn from the 5-minute buckets.
  static constexpr std::chrono::milliseconds kMinuteBucket{std::chrono::minutes(1)};
  // And per hour, for ranges of months (90 days are 2 160 rows instead of 25 920).
  static constexpr std::chrono::milliseconds kHourBucket{std::chrono::hours(1)};
  using Change = std::variant<NewRow, Extend, JournalEvent>;

  // Opens "sqlite:PATH" or "postgresql://..." (also "postgres://..."); creates the schema.
  // Throws DatabaseError for a text it does not know or a SQLite file it cannot open; a
  // PostgreSQL server that cannot be reached yet is tried again at each later call.
  static std::unique_ptr<Database> open(const std::string& connection);

  // Now: the schema is made here, or the constructor throws. WhenReached: when the database
  // cannot be reached yet, each later call tries again first and throws until it can.
  enum class Schema { Now, WhenReached };
  explicit Database(std::unique_ptr<SqlConnection> connection, Schema schema = Schema::Now);

  // A batch's number, the same each time that batch is tried, and when it was first tried.
  struct Batch {
    long long id;
    Time at;
  };
  // Applies the changes in one transaction: all or none. With a batch, a batch already
  // committed (its commit went through but its answer was lost) is not applied again, so that
  // no chart bucket counts its readings twice; false then.
  bool write(const std::vector<Change>& changes, std::optional<Batch> batch = std::nullopt);
  // Deletes readings and minute buckets older than rawCutoff, and the other chart buckets and
  // closed journal entries older than cutoff; open alarms stay. Periodic: skipped when another
  // server is at it. Otherwise it waits for its turn.
  enum class Turn { Periodic, Wait };
  void deleteBefore(Time cutoff, Time rawCutoff, Turn turn = Turn::Wait);

  // Packs each controller's past hours and days: its rows of readings that start before the
  // hour of before into one block per hour, but never its latest row (a repeated reading moves
  // its end); its minute buckets likewise per hour, and its 5-minute and hour buckets that
  // start before the day (UTC) of before per day. Merges them into a block already there. Run
  // again, it packs only what came since. Periodic: stops when another server is at the
  // upkeep. With until, stops once it has passed (after one controller at least); the next
  // call goes on with the controllers after the last one packed. Returns the blocks written.
  int pack(Time before, Turn turn = Turn::Wait,
           std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  // The stored rows of a controller that start within [from, to), packed or not, by start.
  std::vector<StoredRow> readings(const std::string& controller, Time from, Time to);
  // The buckets of a chart table ("chart_minute", "chart", "chart_hour") of a controller that
  // start within [from, to), packed or not, by start.
  std::vector<BucketSums> sums(const std::string& controller, std::string_view table, Time from,
                               Time to);

  // Averages over at most maxPoints buckets of [from, to). The readings themselves are read
  // only for points narrower than a minute over a range from rawFrom on (older ones are gone),
  // the minute buckets likewise; otherwise the widest buckets no wider than a point.
  std::vector<TemperaturePoint> temperatures(const std::string& controller, Time from, Time to,
                                             int maxPoints, Time rawFrom = Time::min());
  std::vector<JournalEntry> journal(const JournalFilter& filter);
  // Entries the filter matches, whatever its page (limit and before are not looked at).
  long long journalCount(const JournalFilter& filter);
  // Entries not yet cleared, oldest first.
  std::vector<JournalEntry> openEntries();
  std::vector<LatestState> latest();
  // The same for the given controllers only (those with a reading, in their order): one
  // look-up each for a few, the whole list filtered for many.
  std::vector<LatestState> latest(const std::vector<std::string>& names);
  // comment: kept with the acknowledgement when not empty.
  bool acknowledge(long long id, const std::string& login, Time at,
                   const std::optional<std::string>& controller, const std::string& comment = {});
  // Shelves an entry not yet cleared until the time given; false when there is no such entry.
  bool shelve(long long id, Time until, const std::string& login, const std::string& reason,
              Time at);
  // Takes an entry off its shelf; false when it was not shelved (or its time had run out).
  bool unshelve(long long id, Time at);
  // Journal kinds not yet cleared, per controller.
  std::map<std::string, std::vector<int>> openKinds();

  SqlConnection& connection() { return *db_; }

 private:
  void createSchema();
  void ready();
  void insert(const Reading& r, std::set<std::string, std::less<>>& added);
  void addToChart(const Reading& r);
  // A controller's part of pack, within its transaction; bound: what starts before goes.
  int packReadings(const std::string& controller, long long bound);
  int packSums(const std::string& controller, std::string_view table, long long bound);

  std::unique_ptr<SqlConnection> db_;
  bool schemaMade_ = false;
  // Minute and hour buckets hold every reading from this time on: 0 in a database made with
  // them, the time of the upgrade in one made before them.
  long long newBucketsFrom_ = 0;
  std::set<std::string, std::less<>> knownControllers_;  // entered in the controllers table
  std::string lastPacked_;                               // the controller pack packed last
};

// The connection text's back end: "sqlite", "postgresql" or "none"; throws DatabaseError for
// any other text.
std::string backendOf(const std::string& connection);

}  // namespace history
