#include "history/Database.h"

#include "history/PackedBuckets.h"
#include "history/PackedReadings.h"
#include "history/PostgresConnection.h"
#include "history/SqliteConnection.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace history {
namespace {

using std::chrono::milliseconds;

long long ms(Time t) { return t.time_since_epoch().count(); }
Time time(long long ms) { return Time(milliseconds(ms)); }

SqlValue optional(const std::optional<int>& v) {
  return v ? SqlValue(static_cast<long long>(*v)) : SqlValue(nullptr);
}
std::optional<int> optionalInt(const SqlRow& row, std::size_t column) {
  const auto v = row.optionalInteger(column);
  return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
}

// The temperatures the chart tables sum, each with a _sum and an _n column.
constexpr const char* kTemperatures[] = {"outdoor", "boiler_flow", "flow1", "flow2",
                                         "flow3",   "flow4",       "flow5"};

constexpr const char* kReadingColumns =
    "controller, start_ms, end_ms, outdoor, boiler_flow, flow1, flow2, flow3, flow4, flow5, "
    "outputs, alarm_word, sensor_faults, boiler_set, set1, set2, set3, set4, set5";

constexpr const char* kJournalColumns =
    "id, controller, kind, raised_ms, acknowledged_ms, acknowledged_by, cleared_ms, "
    "comment, until_ms, shelved_by, reason";
// The journal with its acknowledgements' comments and its shelves.
constexpr const char* kJournalFrom =
    " FROM journal LEFT JOIN journal_comments ON journal_comments.journal_id = journal.id "
    "LEFT JOIN journal_shelves ON journal_shelves.journal_id = journal.id";

Reading readingFrom(const SqlRow& row) {
  Reading r;
  r.controller = row.text(0);
  r.time = time(row.integer(1));
  r.outdoor = optionalInt(row, 3);
  for (std::size_t i = 0; i < r.flow.size(); ++i) r.flow[i] = optionalInt(row, 4 + i);
  r.outputs = static_cast<std::uint32_t>(row.integer(10));
  r.alarmWord = static_cast<std::uint32_t>(row.integer(11));
  r.sensorFaults = static_cast<std::uint8_t>(row.integer(12));
  r.boilerSet = optionalInt(row, 13);
  for (std::size_t i = 0; i < r.circuitSet.size(); ++i) r.circuitSet[i] = optionalInt(row, 14 + i);
  return r;
}

StoredRow storedFrom(const SqlRow& row) { return {readingFrom(row), time(row.integer(2))}; }

// Sorts rows by start; of rows with one start, the first stays.
void inStartOrder(std::vector<StoredRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const StoredRow& a, const StoredRow& b) {
    return a.reading.time < b.reading.time;
  });
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const StoredRow& a, const StoredRow& b) {
                           return a.reading.time == b.reading.time;
                         }),
             rows.end());
}

JournalEntry entryFrom(const SqlRow& row) {
  JournalEntry e;
  e.id = row.integer(0);
  e.controller = row.text(1);
  e.kind = static_cast<int>(row.integer(2));
  e.raised = time(row.integer(3));
  if (const auto t = row.optionalInteger(4)) e.acknowledged = time(*t);
  if (!row.isNull(5)) e.acknowledgedBy = row.text(5);
  if (const auto t = row.optionalInteger(6)) e.cleared = time(*t);
  if (!row.isNull(7)) e.comment = row.text(7);
  if (const auto t = row.optionalInteger(8)) {
    e.shelvedUntil = time(*t);
    e.shelvedBy = row.text(9);
    e.shelveReason = row.text(10);
  }
  return e;
}

const char* stateCondition(JournalState state) {
  switch (state) {
    case JournalState::Unacknowledged:
      return "cleared_ms IS NULL AND acknowledged_ms IS NULL";
    case JournalState::Acknowledged:
      return "cleared_ms IS NULL AND acknowledged_ms IS NOT NULL";
    case JournalState::ClearedUnacknowledged:
      return "cleared_ms IS NOT NULL AND acknowledged_ms IS NULL";
    case JournalState::Closed:
      return "cleared_ms IS NOT NULL AND acknowledged_ms IS NOT NULL";
  }
  return "1 = 1";
}

}  // namespace

std::string backendOf(const std::string& connection) {
  if (connection == "none") return "none";
  if (connection.starts_with("sqlite:") && connection.size() > 7) return "sqlite";
  if (connection.starts_with("postgresql://") || connection.starts_with("postgres://")) {
    return "postgresql";
  }
  throw DatabaseError("history database '" + connection.substr(0, connection.find('@')) +
                      "' is not one of sqlite:PATH, postgresql://... or none");
}

std::unique_ptr<Database> Database::open(const std::string& connection) {
  const std::string backend = backendOf(connection);
  if (backend == "sqlite") {
    return std::make_unique<Database>(std::make_unique<SqliteConnection>(connection.substr(7)));
  }
  if (backend == "postgresql") {
    // A server may start while PostgreSQL is away: the schema is made at the first statement
    // that reaches it.
    return std::make_unique<Database>(
        std::make_unique<PostgresConnection>(connection, PostgresConnection::Start::MayWait),
        Schema::WhenReached);
  }
  throw DatabaseError("history is off (none): there is no database to open");
}

Database::Database(std::unique_ptr<SqlConnection> connection, Schema schema)
    : db_(std::move(connection)) {
  if (schema == Schema::Now) {
    createSchema();
    return;
  }
  try {
    createSchema();
  } catch (const DatabaseError&) {
    // Tried again before the next statement.
  }
}

void Database::ready() {
  if (!schemaMade_) createSchema();
}

void Database::createSchema() {
  Transaction tx(*db_);
  db_->lockSchema();
  // One row per run of equal readings of a controller: start_ms when the values were first
  // seen, end_ms when they were last seen. Temperatures in °C, NULL when there is no value.
  db_->execute(
      "CREATE TABLE IF NOT EXISTS readings ("
      "controller TEXT NOT NULL, start_ms BIGINT NOT NULL, end_ms BIGINT NOT NULL, "
      "outdoor INTEGER, boiler_flow INTEGER, flow1 INTEGER, flow2 INTEGER, flow3 INTEGER, "
      "flow4 INTEGER, flow5 INTEGER, outputs BIGINT NOT NULL, alarm_word BIGINT NOT NULL, "
      "sensor_faults INTEGER NOT NULL, boiler_set INTEGER, set1 INTEGER, set2 INTEGER, "
      "set3 INTEGER, set4 INTEGER, set5 INTEGER, PRIMARY KEY (controller, start_ms))" +
      std::string(db_->keyOrderedTable()));
  // The periodic delete goes by each controller's range of the primary key, like the buckets'
  // (see deleteBefore): an index on the time alone cost an eighth of the readings' size.
  db_->execute("DROP INDEX IF EXISTS readings_by_start");
  // The rows of each controller's completed hours, packed into one block an hour by the upkeep
  // (see packReadings): a tenth of their size as rows. row_count: the rows the block holds.
  // Not key-ordered in SQLite, unlike the rows: there a row of a key-ordered table keeps about
  // 1 000 bytes in its page and puts the rest of a block in pages of its own, most of each
  // left empty; in a table with a rowid it keeps up to a page, beside others.
  db_->execute(
      "CREATE TABLE IF NOT EXISTS readings_hours (controller TEXT NOT NULL, "
      "hour_ms BIGINT NOT NULL, row_count INTEGER NOT NULL, data " +
      std::string(db_->blobType()) + " NOT NULL, PRIMARY KEY (controller, hour_ms))");
  // The buckets of past hours (minute buckets) and past days (5-minute and hour buckets),
  // packed by the upkeep into one row a controller and hour or day (see pack): a chart reads a
  // few of them instead of a row a bucket, which in PostgreSQL's heap lie a page apart. With a
  // rowid in SQLite, as readings_hours.
  for (const char* table : {"chart_minute_hours", "chart_days"}) {
    db_->execute(std::string("CREATE TABLE IF NOT EXISTS ") + table +
                 " (controller TEXT NOT NULL, width_ms BIGINT NOT NULL, from_ms BIGINT NOT NULL, "
                 "data " +
                 std::string(db_->blobType()) +
                 " NOT NULL, PRIMARY KEY (controller, width_ms, from_ms))");
  }
  // Per controller and bucket: the sum and the count of each temperature that had a value.
  db_->execute(
      "CREATE TABLE IF NOT EXISTS chart ("
      "controller TEXT NOT NULL, bucket_ms BIGINT NOT NULL, "
      "outdoor_sum BIGINT NOT NULL, outdoor_n INTEGER NOT NULL, "
      "boiler_flow_sum BIGINT NOT NULL, boiler_flow_n INTEGER NOT NULL, "
      "flow1_sum BIGINT NOT NULL, flow1_n INTEGER NOT NULL, "
      "flow2_sum BIGINT NOT NULL, flow2_n INTEGER NOT NULL, "
      "flow3_sum BIGINT NOT NULL, flow3_n INTEGER NOT NULL, "
      "flow4_sum BIGINT NOT NULL, flow4_n INTEGER NOT NULL, "
      "flow5_sum BIGINT NOT NULL, flow5_n INTEGER NOT NULL, "
      "PRIMARY KEY (controller, bucket_ms))" +
      std::string(db_->bucketTable()));
  // The same per minute and per hour (see bucketTable()). Sums fit INTEGER (an hour of readings
  // a second of 127 °C at most), counts SMALLINT (3 600 an hour).
  for (const char* table : {"chart_minute", "chart_hour"}) {
    std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + table +
                         " (controller TEXT NOT NULL, bucket_ms BIGINT NOT NULL";
    for (const char* t : kTemperatures) create += std::string(", ") + t + "_sum INTEGER NOT NULL";
    for (const char* t : kTemperatures) create += std::string(", ") + t + "_n SMALLINT NOT NULL";
    db_->execute(create + ", PRIMARY KEY (controller, bucket_ms))" +
                 std::string(db_->bucketTable()));
  }
  // Marks of the schema's history; buckets_from: see newBucketsFrom_. A database that already
  // has readings gets its minute and hour buckets from now on.
  db_->execute(
      "CREATE TABLE IF NOT EXISTS history_marks (name TEXT PRIMARY KEY, at_ms BIGINT NOT NULL)");
  db_->query(
      "INSERT INTO history_marks (name, at_ms) SELECT 'buckets_from', "
      "CASE WHEN EXISTS (SELECT 1 FROM readings) THEN CAST($1 AS BIGINT) ELSE 0 END "
      "WHERE 1 = 1 ON CONFLICT (name) DO NOTHING",
      {ms(std::chrono::floor<milliseconds>(std::chrono::system_clock::now()))});
  const auto mark = db_->query("SELECT at_ms FROM history_marks WHERE name = 'buckets_from'", {});
  newBucketsFrom_ = mark.empty() ? 0 : mark.front().integer(0);
  // The batches committed lately, so that one tried again after its commit went through but
  // its answer was lost is not counted twice.
  db_->execute(
      "CREATE TABLE IF NOT EXISTS batches (id BIGINT PRIMARY KEY, written_ms BIGINT NOT NULL)");
  db_->execute("CREATE INDEX IF NOT EXISTS batches_by_written ON batches (written_ms)");
  // Every controller that has readings, so that the latest state is one index look-up each.
  db_->execute("CREATE TABLE IF NOT EXISTS controllers (name TEXT PRIMARY KEY)");
  db_->execute("CREATE TABLE IF NOT EXISTS journal (id " + std::string(db_->serialKey()) +
               ", controller TEXT NOT NULL, kind INTEGER NOT NULL, raised_ms BIGINT NOT NULL, "
               "acknowledged_ms BIGINT, acknowledged_by TEXT, cleared_ms BIGINT)");
  db_->execute("CREATE INDEX IF NOT EXISTS journal_by_raised ON journal (raised_ms)");
  db_->execute(
      "CREATE INDEX IF NOT EXISTS journal_by_controller ON journal (controller, raised_ms)");
  // One open entry per controller and kind, whichever server or retried batch raises it.
  // Databases written before this index may hold duplicates from such races: the earliest
  // open entry stays, the later copies go, so that the index can be made.
  db_->execute(
      "DELETE FROM journal WHERE cleared_ms IS NULL AND EXISTS (SELECT 1 FROM journal AS j "
      "WHERE j.controller = journal.controller AND j.kind = journal.kind "
      "AND j.cleared_ms IS NULL AND j.id < journal.id)");
  db_->execute(
      "CREATE UNIQUE INDEX IF NOT EXISTS journal_open ON journal (controller, kind) "
      "WHERE cleared_ms IS NULL");
  // Retention deletes by these times; without them each run scans the tables whole.
  db_->execute("CREATE INDEX IF NOT EXISTS chart_by_bucket ON chart (bucket_ms)");
  db_->execute(
      "CREATE INDEX IF NOT EXISTS journal_by_cleared ON journal (cleared_ms) "
      "WHERE cleared_ms IS NOT NULL");
  // The state filters and the tiles look for the few open or unacknowledged entries among
  // hundreds of thousands of closed ones: partial indexes hold only those.
  db_->execute(
      "CREATE INDEX IF NOT EXISTS journal_open_by_raised ON journal (raised_ms, id) "
      "WHERE cleared_ms IS NULL");
  db_->execute(
      "CREATE INDEX IF NOT EXISTS journal_unacknowledged ON journal (raised_ms, id) "
      "WHERE acknowledged_ms IS NULL");
  // Beside the journal, one row per entry that has one: the acknowledgement's comment, and the
  // entry's shelf (ISA-18.2 shelving), which its taking off deletes.
  db_->execute(
      "CREATE TABLE IF NOT EXISTS journal_comments (journal_id BIGINT PRIMARY KEY, "
      "comment TEXT NOT NULL)");
  db_->execute(
      "CREATE TABLE IF NOT EXISTS journal_shelves (journal_id BIGINT PRIMARY KEY, "
      "until_ms BIGINT NOT NULL, shelved_by TEXT NOT NULL, shelved_ms BIGINT NOT NULL, "
      "reason TEXT NOT NULL)");
  tx.commit();
  schemaMade_ = true;
}

void Database::insert(const Reading& r, std::set<std::string, std::less<>>& added) {
  std::vector<SqlValue> v{r.controller, ms(r.time), ms(r.time), optional(r.outdoor)};
  for (const auto& f : r.flow) v.push_back(optional(f));
  v.push_back(static_cast<long long>(r.outputs));
  v.push_back(static_cast<long long>(r.alarmWord));
  v.push_back(static_cast<long long>(r.sensorFaults));
  v.push_back(optional(r.boilerSet));
  for (const auto& s : r.circuitSet) v.push_back(optional(s));
  db_->query(std::string("INSERT INTO readings (") + kReadingColumns +
                 ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
                 "$16, $17, $18, $19) ON CONFLICT (controller, start_ms) DO NOTHING",
             v);
  if (!knownControllers_.contains(r.controller) && added.insert(r.controller).second) {
    db_->query("INSERT INTO controllers (name) VALUES ($1) ON CONFLICT (name) DO NOTHING",
               {r.controller});
  }
}

namespace {

// Adds one reading to its bucket of a chart table: one more in each temperature's count, its
// value to the sum.
std::string addToBucket(const std::string& table) {
  std::string columns = "controller, bucket_ms", values = "$1, $2", sums;
  int n = 2;
  for (const char* t : kTemperatures) {
    for (const char* part : {"_sum", "_n"}) {
      const std::string column = t + std::string(part);
      columns += ", " + column;
      values += ", $" + std::to_string(++n);
      sums += (sums.empty() ? "" : ", ") + column + " = " + table + "." + column + " + excluded." +
              column;
    }
  }
  return "INSERT INTO " + table + " (" + columns + ") VALUES (" + values +
         ") ON CONFLICT (controller, bucket_ms) DO UPDATE SET " + sums;
}

// A chart table, the table its packed blocks go to, its buckets' width and a block's span.
struct SumsTable {
  const char* rows;
  const char* blocks;
  long long width;
  long long span;
};
constexpr SumsTable kMinuteSums{"chart_minute", "chart_minute_hours", 60'000, 3'600'000};
constexpr SumsTable kFiveMinuteSums{"chart", "chart_days", 300'000, 86'400'000};
constexpr SumsTable kHourSums{"chart_hour", "chart_days", 3'600'000, 86'400'000};
constexpr SumsTable kSumsTables[] = {kMinuteSums, kFiveMinuteSums, kHourSums};

const SumsTable& sumsTable(std::string_view rows) {
  const auto it = std::find_if(std::begin(kSumsTables), std::end(kSumsTables),
                               [&](const SumsTable& t) { return rows == t.rows; });
  if (it == std::end(kSumsTables)) throw DatabaseError("no chart table " + std::string(rows));
  return *it;
}

// A bucket's columns after its key, as BucketSums holds them.
std::string sumColumns() {
  std::string columns;
  for (const char* t : kTemperatures) {
    columns += std::string(", ") + t + "_sum, " + t + "_n";
  }
  return columns;
}

BucketSums bucketFrom(const SqlRow& row) {
  BucketSums b;
  b.start = time(row.integer(0));
  for (std::size_t i = 0; i < b.sums.size(); ++i) {
    b.sums[i] = row.integer(1 + 2 * i);
    b.counts[i] = row.integer(2 + 2 * i);
  }
  return b;
}

// Sorts buckets by start and adds up those of one start: a bucket packed, then counted into
// again by a reading written late, is in its block and in its table.
void addUp(std::vector<BucketSums>& buckets) {
  std::stable_sort(buckets.begin(), buckets.end(),
                   [](const BucketSums& a, const BucketSums& b) { return a.start < b.start; });
  std::vector<BucketSums> added;
  for (const auto& b : buckets) {
    if (added.empty() || added.back().start != b.start) {
      added.push_back(b);
      continue;
    }
    for (std::size_t i = 0; i < b.sums.size(); ++i) {
      added.back().sums[i] += b.sums[i];
      added.back().counts[i] += b.counts[i];
    }
  }
  buckets = std::move(added);
}

// Averages of buckets ordered by start, grouped into points of equal width from from on: each
// point at its first bucket's start, each temperature's sum over its count.
std::vector<TemperaturePoint> averagesOf(const std::vector<BucketSums>& buckets, long long from,
                                         long long width) {
  std::vector<TemperaturePoint> points;
  BucketSums total;
  long long group = -1;
  const auto close = [&] {
    if (group < 0) return;
    auto& p = points.back();
    const auto average = [&](std::size_t i) {
      return total.counts[i] ? std::optional<double>(static_cast<double>(total.sums[i]) /
                                                     static_cast<double>(total.counts[i]))
                             : std::nullopt;
    };
    p.outdoor = average(0);
    for (std::size_t i = 0; i < p.flow.size(); ++i) p.flow[i] = average(i + 1);
  };
  for (const auto& b : buckets) {
    const long long start = ms(b.start);
    if ((start - from) / width != group) {
      close();
      group = (start - from) / width;
      points.push_back({b.start, {}, {}});
      total = BucketSums{};
    }
    for (std::size_t i = 0; i < b.sums.size(); ++i) {
      total.sums[i] += b.sums[i];
      total.counts[i] += b.counts[i];
    }
  }
  close();
  return points;
}

// The start of the span (hour or day) a time is in, for times before 1970 too.
long long spanStart(long long t, long long span) {
  return (t >= 0 ? t : t - span + 1) / span * span;
}

}  // namespace

void Database::addToChart(const Reading& r) {
  static const std::string kToChart = addToBucket("chart");
  static const std::string kToMinutes = addToBucket("chart_minute");
  static const std::string kToHours = addToBucket("chart_hour");
  for (const auto& [sql, width] :
       {std::pair{&kToChart, kChartBucket.count()}, std::pair{&kToMinutes, kMinuteBucket.count()},
        std::pair{&kToHours, kHourBucket.count()}}) {
    // Each temperature's value (0 without one) and whether it had one.
    std::vector<SqlValue> v(2 + 2 * (1 + r.flow.size()), 0LL);
    v[0] = r.controller;
    v[1] = ms(r.time) / width * width;
    std::size_t at = 2;
    for (const auto* t :
         {&r.outdoor, &r.flow[0], &r.flow[1], &r.flow[2], &r.flow[3], &r.flow[4], &r.flow[5]}) {
      v[at++] = static_cast<long long>(t->value_or(0));
      v[at++] = t->has_value() ? 1LL : 0LL;
    }
    db_->query(*sql, v);
  }
}

bool Database::write(const std::vector<Change>& changes, std::optional<Batch> batch) {
  ready();
  Transaction tx(*db_);
  if (batch) {
    db_->query("INSERT INTO batches (id, written_ms) VALUES ($1, $2) ON CONFLICT (id) DO NOTHING",
               {batch->id, ms(batch->at)});
    if (db_->changedRows() == 0) return false;
  }
  std::set<std::string, std::less<>> added;  // known only once committed
  for (const auto& change : changes) {
    if (const auto* row = std::get_if<NewRow>(&change)) {
      insert(row->reading, added);
      addToChart(row->reading);
    } else if (const auto* extend = std::get_if<Extend>(&change)) {
      db_->query("UPDATE readings SET end_ms = $1 WHERE controller = $2 AND start_ms = $3",
                 {ms(extend->reading.time), extend->reading.controller, ms(extend->start)});
      addToChart(extend->reading);
    } else if (const auto* event = std::get_if<JournalEvent>(&change)) {
      const long long kind = event->kind;
      if (event->raised) {
        // An alarm still open (the server restarted while it stood, another server or a
        // retried batch raised it too) is not entered twice: the unique index decides, also
        // between transactions running at once.
        db_->query(
            "INSERT INTO journal (controller, kind, raised_ms) VALUES ($1, $2, $3) "
            "ON CONFLICT (controller, kind) WHERE cleared_ms IS NULL DO NOTHING",
            {event->controller, kind, ms(event->time)});
      } else {
        db_->query(
            "UPDATE journal SET cleared_ms = $1 "
            "WHERE controller = $2 AND kind = $3 AND cleared_ms IS NULL",
            {ms(event->time), event->controller, kind});
      }
    }
  }
  tx.commit();
  knownControllers_.merge(added);
  return true;
}

void Database::deleteBefore(Time cutoff, Time rawCutoff, Turn turn) {
  ready();
  Transaction tx(*db_);
  // Servers sharing one database take turns: while one deletes, the others skip their run.
  if (!db_->lockUpkeep(turn == Turn::Wait)) return;
  // A retried batch is one tried within seconds, or after an outage the spill outlasted.
  db_->query("DELETE FROM batches WHERE written_ms < $1", {ms(rawCutoff)});
  db_->query("DELETE FROM chart WHERE bucket_ms < $1", {ms(cutoff)});
  // The readings and the minute and hour buckets have no index of their own on the time,
  // which would cost an eighth to a fifth of their size: each controller's old ones are a
  // range of the primary key.
  // The minute buckets go with the readings: past raw-days a chart draws on the 5-minute ones.
  for (const auto& row : db_->query("SELECT name FROM controllers", {})) {
    db_->query("DELETE FROM readings WHERE controller = $1 AND start_ms < $2 AND end_ms < $2",
               {row.text(0), ms(rawCutoff)});
    // A block goes once its whole hour is older than raw-days.
    db_->query("DELETE FROM readings_hours WHERE controller = $1 AND hour_ms <= $2",
               {row.text(0), ms(rawCutoff) - kHourBucket.count()});
    db_->query("DELETE FROM chart_minute WHERE controller = $1 AND bucket_ms < $2",
               {row.text(0), ms(std::max(rawCutoff, cutoff))});
    db_->query("DELETE FROM chart_hour WHERE controller = $1 AND bucket_ms < $2",
               {row.text(0), ms(cutoff)});
    // A block goes once its whole hour or day is older than its buckets are kept.
    for (const auto& table : kSumsTables) {
      const Time kept = &table == &kSumsTables[0] ? std::max(rawCutoff, cutoff) : cutoff;
      db_->query(std::string("DELETE FROM ") + table.blocks +
                     " WHERE controller = $1 AND width_ms = $2 AND from_ms <= $3",
                 {row.text(0), table.width, ms(kept) - table.span});
    }
  }
  // An entry's comment and shelf go with it.
  for (const char* beside : {"journal_comments", "journal_shelves"}) {
    db_->query(std::string("DELETE FROM ") + beside +
                   " WHERE journal_id IN (SELECT id FROM journal "
                   "WHERE cleared_ms IS NOT NULL AND cleared_ms < $1)",
               {ms(cutoff)});
  }
  db_->query("DELETE FROM journal WHERE cleared_ms IS NOT NULL AND cleared_ms < $1", {ms(cutoff)});
  tx.commit();
}

std::vector<StoredRow> Database::readings(const std::string& controller, Time from, Time to) {
  ready();
  std::vector<StoredRow> rows;
  // A block holds the rows that start within its hour.
  for (const auto& block :
       db_->query("SELECT data FROM readings_hours WHERE controller = $1 AND hour_ms > $2 "
                  "AND hour_ms < $3 ORDER BY hour_ms",
                  {controller, ms(from) - kHourBucket.count(), ms(to)})) {
    for (auto& row : unpackRows(block.text(0), controller)) {
      if (row.reading.time >= from && row.reading.time < to) rows.push_back(std::move(row));
    }
  }
  for (const auto& row : db_->query(std::string("SELECT ") + kReadingColumns +
                                        " FROM readings WHERE controller = $1 AND start_ms >= $2 "
                                        "AND start_ms < $3",
                                    {controller, ms(from), ms(to)})) {
    rows.push_back(storedFrom(row));
  }
  // A row written late into an hour already packed is beside its block until the next packing;
  // one written twice (a spill replayed over a packed hour) counts once.
  inStartOrder(rows);
  return rows;
}

int Database::pack(Time before, Turn turn,
                   std::optional<std::chrono::steady_clock::time_point> until) {
  ready();
  int blocks = 0;
  std::vector<std::string> names;
  for (const auto& row : db_->query("SELECT name FROM controllers ORDER BY name", {})) {
    names.push_back(row.text(0));
  }
  // From the one after the last packed, so that a run cut short is gone on with by the next.
  std::rotate(names.begin(), std::upper_bound(names.begin(), names.end(), lastPacked_),
              names.end());
  for (std::size_t visited = 0; visited < names.size(); ++visited) {
    if (until && visited > 0 && std::chrono::steady_clock::now() >= *until) break;
    const std::string& name = names[visited];
    lastPacked_ = name;
    // One controller's hours and days in one transaction: the rows go as their blocks come, or
    // neither.
    Transaction tx(*db_);
    if (!db_->lockUpkeep(turn == Turn::Wait)) return blocks;
    blocks += packReadings(name, spanStart(ms(before), kHourBucket.count()));
    for (const auto& table : kSumsTables) {
      blocks += packSums(name, table.rows, spanStart(ms(before), table.span));
    }
    tx.commit();
  }
  return blocks;
}

int Database::packReadings(const std::string& name, long long bound) {
  const long long hour = kHourBucket.count();
  // Never the latest row: a repeated reading still moves its end.
  const auto deleted = db_->query(
      std::string("DELETE FROM readings WHERE controller = $1 AND start_ms < $2 AND start_ms < "
                  "(SELECT MAX(start_ms) FROM readings WHERE controller = $1) RETURNING ") +
          kReadingColumns,
      {name, bound});
  std::map<long long, std::vector<StoredRow>> hours;
  for (const auto& row : deleted) hours[spanStart(row.integer(1), hour)].push_back(storedFrom(row));
  for (auto& [at, taken] : hours) {
    // An hour packed before (by another server's upkeep, or before a late row came): its
    // block and the rows become one. A row in both stays as the block has it, as a reader
    // sees it.
    std::vector<StoredRow> rows;
    for (const auto& block :
         db_->query("SELECT data FROM readings_hours WHERE controller = $1 AND hour_ms = $2",
                    {name, at})) {
      rows = unpackRows(block.text(0), name);
    }
    std::move(taken.begin(), taken.end(), std::back_inserter(rows));
    inStartOrder(rows);
    db_->query(
        "INSERT INTO readings_hours (controller, hour_ms, row_count, data) "
        "VALUES ($1, $2, $3, $4) ON CONFLICT (controller, hour_ms) DO UPDATE SET "
        "row_count = excluded.row_count, data = excluded.data",
        {name, at, static_cast<long long>(rows.size()), SqlBlob{packRows(rows)}});
  }
  return static_cast<int>(hours.size());
}

int Database::packSums(const std::string& name, std::string_view tableName, long long bound) {
  const SumsTable& table = sumsTable(tableName);
  const auto deleted =
      db_->query(std::string("DELETE FROM ") + table.rows +
                     " WHERE controller = $1 AND bucket_ms < $2 RETURNING bucket_ms" + sumColumns(),
                 {name, bound});
  std::map<long long, std::vector<BucketSums>> spans;
  for (const auto& row : deleted) {
    spans[spanStart(row.integer(0), table.span)].push_back(bucketFrom(row));
  }
  for (auto& [at, buckets] : spans) {
    // A span packed before: a bucket counted into again since (a reading written late) is
    // added to the block's.
    for (const auto& block : db_->query(std::string("SELECT data FROM ") + table.blocks +
                                            " WHERE controller = $1 AND width_ms = $2 AND "
                                            "from_ms = $3",
                                        {name, table.width, at})) {
      for (const auto& b : unpackBuckets(block.text(0))) buckets.push_back(b);
    }
    addUp(buckets);
    db_->query(std::string("INSERT INTO ") + table.blocks +
                   " (controller, width_ms, from_ms, data) VALUES ($1, $2, $3, $4) "
                   "ON CONFLICT (controller, width_ms, from_ms) DO UPDATE SET data = excluded.data",
               {name, table.width, at, SqlBlob{packBuckets(buckets)}});
  }
  return static_cast<int>(spans.size());
}

std::vector<BucketSums> Database::sums(const std::string& controller, std::string_view table,
                                       Time from, Time to) {
  ready();
  const SumsTable* it = &sumsTable(table);
  std::vector<BucketSums> buckets;
  for (const auto& block : db_->query(std::string("SELECT data FROM ") + it->blocks +
                                          " WHERE controller = $1 AND width_ms = $2 AND "
                                          "from_ms > $3 AND from_ms < $4",
                                      {controller, it->width, ms(from) - it->span, ms(to)})) {
    for (const auto& b : unpackBuckets(block.text(0))) {
      if (b.start >= from && b.start < to) buckets.push_back(b);
    }
  }
  for (const auto& row :
       db_->query("SELECT bucket_ms" + sumColumns() + " FROM " + it->rows +
                      " WHERE controller = $1 AND bucket_ms >= $2 AND bucket_ms < $3",
                  {controller, ms(from), ms(to)})) {
    buckets.push_back(bucketFrom(row));
  }
  addUp(buckets);
  return buckets;
}

std::vector<TemperaturePoint> Database::temperatures(const std::string& controller, Time from,
                                                     Time to, int maxPoints, Time rawFrom) {
  ready();
  if (to <= from || maxPoints < 1) return {};
  // Buckets of equal width over the range, each averaged into one point, from the widest
  // buckets no wider than a point; points narrower than a minute from the readings themselves
  // where they are still kept. A range the minute and hour buckets do not cover whole (in a
  // database older than they), or that starts before raw-days (the minute buckets are kept as
  // long as the readings), is drawn from the 5-minute ones.
  const long long span = ms(to) - ms(from);
  const long long width = std::max(1LL, (span + maxPoints - 1) / maxPoints);
  const bool covered = ms(from) >= newBucketsFrom_;
  const bool minutesKept = covered && from >= rawFrom;
  if (width < kMinuteBucket.count() && from >= rawFrom) {
    // Each row a bucket of its own, averaged as the buckets are.
    std::vector<BucketSums> rows;
    for (const auto& row : readings(controller, from, to)) {
      BucketSums b;
      b.start = row.reading.time;
      const Reading& r = row.reading;
      std::size_t i = 0;
      for (const auto* t :
           {&r.outdoor, &r.flow[0], &r.flow[1], &r.flow[2], &r.flow[3], &r.flow[4], &r.flow[5]}) {
        b.sums[i] = t->value_or(0);
        b.counts[i++] = t->has_value() ? 1 : 0;
      }
      rows.push_back(b);
    }
    return averagesOf(rows, ms(from), width);
  }
  const SumsTable& table = covered && width >= kHourBucket.count()         ? kHourSums
                           : !minutesKept || width >= kChartBucket.count() ? kFiveMinuteSums
                                                                           : kMinuteSums;
  return averagesOf(sums(controller, table.rows, from, to), ms(from), width);
}

namespace {

// The filter's conditions (without the page's cursor), appended to sql; every value is bound.
void filterConditions(const JournalFilter& filter, std::string& sql,
                      std::vector<SqlValue>& values) {
  const auto bind = [&](const char* condition, SqlValue value) {
    values.push_back(std::move(value));
    sql += std::string(" AND ") + condition + " $" + std::to_string(values.size());
  };
  if (filter.controller) bind("controller =", *filter.controller);
  if (filter.from) bind("raised_ms >=", ms(*filter.from));
  if (filter.to) bind("raised_ms <", ms(*filter.to));
  if (filter.state) sql += std::string(" AND ") + stateCondition(*filter.state);
  if (!filter.kinds.empty()) {
    sql += " AND kind IN (";
    for (std::size_t i = 0; i < filter.kinds.size(); ++i) {
      values.push_back(static_cast<long long>(filter.kinds[i]));
      sql += (i ? ", $" : "$") + std::to_string(values.size());
    }
    sql += ")";
  }
}

}  // namespace

std::vector<JournalEntry> Database::journal(const JournalFilter& filter) {
  ready();
  // The statement is put together from fixed pieces; every value is bound.
  std::string sql = std::string("SELECT ") + kJournalColumns + kJournalFrom + " WHERE 1 = 1";
  std::vector<SqlValue> values;
  const auto bind = [&](const char* condition, SqlValue value) {
    values.push_back(std::move(value));
    sql += std::string(" AND ") + condition + " $" + std::to_string(values.size());
  };
  filterConditions(filter, sql, values);
  if (filter.before) {
    // The first comparison alone can use the index on raised_ms.
    bind("raised_ms <=", ms(filter.before->raised));
    sql += " AND (raised_ms < $";
    sql += std::to_string(values.size());
    values.push_back(filter.before->id);
    sql += " OR id < $";
    sql += std::to_string(values.size());
    sql += ")";
  }
  values.push_back(static_cast<long long>(std::max(0, filter.limit)));
  sql += " ORDER BY raised_ms DESC, id DESC LIMIT $" + std::to_string(values.size());
  std::vector<JournalEntry> entries;
  for (const auto& row : db_->query(sql, values)) entries.push_back(entryFrom(row));
  return entries;
}

long long Database::journalCount(const JournalFilter& filter) {
  ready();
  std::string sql = "SELECT COUNT(*) FROM journal WHERE 1 = 1";
  std::vector<SqlValue> values;
  filterConditions(filter, sql, values);
  const auto rows = db_->query(sql, values);
  return rows.empty() ? 0 : rows.front().integer(0);
}

std::vector<JournalEntry> Database::openEntries() {
  ready();
  std::vector<JournalEntry> entries;
  for (const auto& row : db_->query(std::string("SELECT ") + kJournalColumns + kJournalFrom +
                                        " WHERE cleared_ms IS NULL "
                                        "ORDER BY raised_ms, id",
                                    {})) {
    entries.push_back(entryFrom(row));
  }
  return entries;
}

std::vector<LatestState> Database::latest() {
  ready();
  const auto rows = db_->query(
      std::string("SELECT ") + kReadingColumns +
          " FROM controllers c JOIN readings r ON r.controller = c.name AND r.start_ms = "
          "(SELECT MAX(start_ms) FROM readings WHERE controller = c.name) ORDER BY controller",
      {});
  std::vector<LatestState> states;
  for (const auto& row : rows) states.push_back({readingFrom(row), time(row.integer(2))});
  return states;
}

std::vector<LatestState> Database::latest(const std::vector<std::string>& names) {
  // Past this many, one statement over all controllers costs less than a look-up each.
  constexpr std::size_t kFew = 32;
  std::vector<LatestState> states;
  if (names.size() > kFew) {
    const std::set<std::string, std::less<>> wanted(names.begin(), names.end());
    for (auto& state : latest()) {
      if (wanted.contains(state.reading.controller)) states.push_back(std::move(state));
    }
    return states;
  }
  ready();
  for (const auto& name : names) {
    const auto rows =
        db_->query(std::string("SELECT ") + kReadingColumns +
                       " FROM readings WHERE controller = $1 ORDER BY start_ms DESC LIMIT 1",
                   {name});
    if (!rows.empty()) states.push_back({readingFrom(rows.front()), time(rows.front().integer(2))});
  }
  return states;
}

bool Database::acknowledge(long long id, const std::string& login, Time at,
                           const std::optional<std::string>& controller,
                           const std::string& comment) {
  ready();
  Transaction tx(*db_);
  std::string sql =
      "UPDATE journal SET acknowledged_ms = $1, acknowledged_by = $2 "
      "WHERE id = $3 AND acknowledged_ms IS NULL";
  std::vector<SqlValue> values{ms(at), login, id};
  if (controller) {
    sql += " AND controller = $4";
    values.push_back(*controller);
  }
  db_->query(sql, values);
  if (db_->changedRows() != 1) return false;
  if (!comment.empty()) {
    db_->query(
        "INSERT INTO journal_comments (journal_id, comment) VALUES ($1, $2) "
        "ON CONFLICT (journal_id) DO UPDATE SET comment = excluded.comment",
        {id, comment});
  }
  tx.commit();
  return true;
}

bool Database::shelve(long long id, Time until, const std::string& login, const std::string& reason,
                      Time at) {
  ready();
  // Only an alarm that still stands can be shelved; shelving it again sets a new time.
  db_->query(
      "INSERT INTO journal_shelves (journal_id, until_ms, shelved_by, shelved_ms, reason) "
      "SELECT id, CAST($2 AS BIGINT), CAST($3 AS TEXT), CAST($4 AS BIGINT), CAST($5 AS TEXT) "
      "FROM journal WHERE id = $1 AND cleared_ms IS NULL "
      "ON CONFLICT (journal_id) DO UPDATE SET until_ms = excluded.until_ms, "
      "shelved_by = excluded.shelved_by, shelved_ms = excluded.shelved_ms, "
      "reason = excluded.reason",
      {id, ms(until), login, ms(at), reason});
  return db_->changedRows() == 1;
}

bool Database::unshelve(long long id, Time at) {
  ready();
  db_->query("DELETE FROM journal_shelves WHERE journal_id = $1 AND until_ms > $2", {id, ms(at)});
  return db_->changedRows() == 1;
}

std::map<std::string, std::vector<int>> Database::openKinds() {
  ready();
  std::map<std::string, std::vector<int>> open;
  for (const auto& row : db_->query("SELECT controller, kind FROM journal WHERE cleared_ms IS NULL "
                                    "ORDER BY controller, kind",
                                    {})) {
    open[row.text(0)].push_back(static_cast<int>(row.integer(1)));
  }
  return open;
}

}  // namespace history
