// What the history costs at 90 days of 1 000 controllers, from a small fill:
//  - size: a few controllers polled every 4 s for some hours through the store's own write
//    path (readings, minute and 5-minute buckets), each poll a change (the worst case: every
//    reading a row), then packed by the upkeep; the bytes of each table and its indexes per
//    controller and day, extrapolated to raw-days of readings and minute buckets and 90 days
//    of the other buckets for 1 000 controllers;
//  - chart times with a cold cache: 90 days of 5-minute and hour buckets (and raw-days of
//    minute buckets) of 100 controllers
//    written minute by minute as the server writes them (so that, where the database keeps
//    rows in the order written, one controller's rows lie apart) and packed by the upkeep
//    (past hours of minute buckets, past days of the others), then the 24-hour, 7-day and
//    90-day charts of one of them, each after the database's files were put out of the page
//    cache (and PostgreSQL restarted, so that its own buffers are empty too).
// Usage: history_size_bench [controllers, default 20] [hours, default 24] [controllers of
// the chart, default 100]. PostgreSQL is
// measured when KALDORA_TEST_POSTGRES names one (tests/history/with-postgres.sh starts one).
#include "bench/history/SyntheticReading.h"
#include "history/HistoryStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using history::Reading;
using history::Time;

constexpr int kRawDays = 7;
constexpr int kHistoryDays = 90;
constexpr int kFleet = 1'000;
int chartControllers = 100;  // argv[3]
constexpr milliseconds kPollPeriod{4'000};

Reading reading(int controller, long long poll, Time time) {
  return bench::syntheticReading("boiler-" + std::to_string(1000 + controller), controller, poll,
                                 time);
}

// Which of the history's parts a table or index belongs to.
std::string partOf(const std::string& name) {
  if (name.find("readings_hours") != std::string::npos) return "packed readings";
  if (name.find("chart_minute") != std::string::npos) return "minute buckets";
  if (name.find("chart_hour") != std::string::npos) return "hour buckets";
  if (name.find("chart") != std::string::npos) return "5-minute buckets";
  if (name.find("readings") != std::string::npos || name.find("controllers") != std::string::npos)
    return "readings";
  if (name.find("batches") != std::string::npos) return "batch numbers";
  return "journal and the rest";
}

std::map<std::string, double> sizes(history::SqlConnection& db, bool postgres) {
  std::map<std::string, double> parts;
  const auto rows = postgres
                        ? db.query(
                              "SELECT relname, pg_total_relation_size(c.oid) FROM pg_class c JOIN "
                              "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public' "
                              "AND c.relkind = 'r'",
                              {})
                        : db.query("SELECT name, SUM(pgsize) FROM dbstat GROUP BY name", {});
  for (const auto& row : rows) parts[partOf(row.text(0))] += static_cast<double>(row.integer(1));
  return parts;
}

void emptyDatabase(const std::string& connection) {
  auto db = history::Database::open(connection);
  for (const char* table : {"readings", "readings_hours", "chart_minute_hours", "chart_days",
                            "chart", "chart_minute", "chart_hour", "history_marks", "batches",
                            "journal", "journal_comments", "journal_shelves", "controllers"}) {
    db->connection().execute(std::string("DROP TABLE IF EXISTS ") + table);
  }
}

void size(const std::string& name, const std::string& connection, int controllers, int hours) {
  const bool postgres = !connection.starts_with("sqlite:");
  if (postgres) emptyDatabase(connection);
  const Time begin = floor<days>(floor<milliseconds>(system_clock::now())) - days(2);
  Time clock = begin;
  history::StoreOptions options;
  options.now = [&] { return clock; };
  options.queueCapacity = 1'000'000;
  options.retentionInterval = hours * 1h;
  auto store = history::HistoryStore::open(connection, options);
  const long long polls = hours * 3600'000LL / kPollPeriod.count();
  const auto t0 = steady_clock::now();
  for (long long poll = 0; poll < polls; ++poll) {
    clock = begin + poll * kPollPeriod;
    for (int c = 0; c < controllers; ++c) store->record(reading(c, poll, clock));
    // One batch a poll, as the writer's 200 ms batches hold at most one poll of a controller:
    // each bucket's updates are then transactions of their own, as in the server.
    if (!store->flush()) std::printf("  a batch failed\n");
  }
  store->flush();
  const auto stats = store->stats();
  store.reset();
  std::printf("%s size: %lld readings of %d controllers over %d h written in %.0f s\n",
              name.c_str(), static_cast<long long>(polls * controllers), controllers, hours,
              duration<double>(steady_clock::now() - t0).count());
  auto db = history::Database::open(connection);
  auto& sql = db->connection();
  if (!postgres) sql.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  const double controllerDays = controllers * hours / 24.0;
  double batchBytes = 0;
  double rowsPerDay = 0;  // the readings as rows, before packing
  const auto report = [&](const char* when, bool packedYet) {
    double raw = 0, packed = 0, minutes = 0, buckets = 0;
    std::printf("  %s:\n", when);
    for (const auto& [part, bytes] : sizes(sql, postgres)) {
      if (part == "batch numbers") continue;
      std::printf("    %-22s %10.1f KB a controller-day\n", part.c_str(),
                  bytes / controllerDays / 1024);
      if (part == "readings") raw += bytes / controllerDays;
      if (part == "packed readings") packed += bytes / controllerDays;
      if (part == "minute buckets") minutes += bytes / controllerDays;
      if (part.ends_with("buckets") && part != "minute buckets") buckets += bytes / controllerDays;
    }
    // Batch numbers: one row a batch, kept raw-days, at most five batches a second; the fill
    // makes few, so their row's size comes from a table of 100 000 of them.
    std::printf("    batch numbers: %.0f bytes a batch\n", batchBytes);
    // Once packed, the rows left are those of the last hour or two (packed an hour after they
    // end, at the upkeep every 10 minutes), with their room in the table reused.
    const double rows = packedYet ? rowsPerDay * 2 / 24 : kRawDays * raw;
    const double readings = kFleet * (kRawDays * (packed + minutes) + rows);
    const double fleet =
        readings + kFleet * kHistoryDays * buckets + 5.0 * 86'400 * kRawDays * batchBytes;
    std::printf(
        "    %d controllers, %d days of readings and minute buckets, %d of 5-minute and hour "
        "buckets: %.1f GB (readings and minute buckets %.1f GB, other buckets %.1f GB, batch "
        "numbers %.2f GB)\n",
        kFleet, kRawDays, kHistoryDays, fleet / 1e9, readings / 1e9,
        kFleet * kHistoryDays * buckets / 1e9, 5.0 * 86'400 * kRawDays * batchBytes / 1e9);
    if (!packedYet) rowsPerDay = raw;
  };
  {
    history::Transaction tx(sql);
    sql.execute("DELETE FROM batches");
    sql.query(postgres ? "INSERT INTO batches SELECT i * 2654435761, i * 200 "
                         "FROM generate_series(1, 100000) AS i"
                       : "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s "
                         "WHERE i < 100000) INSERT INTO batches SELECT i * 2654435761, i * 200 "
                         "FROM s",
              {});
    tx.commit();
    if (!postgres) sql.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    batchBytes = sizes(sql, postgres).at("batch numbers") / 100'000;
  }
  report("as written, before packing", false);
  {
    // The upkeep an hour after the fill: every hour but each controller's latest row packed.
    clock = begin + hours * 1h + 10min;
    auto packer = history::HistoryStore::open(connection, options);
    const auto t1 = steady_clock::now();
    packer->enforceRetention();
    std::printf("  packed in %.1f s\n", duration<double>(steady_clock::now() - t1).count());
  }
  if (!postgres) sql.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  report(postgres ? "packed, as written (the rows' room not yet given back)"
                  : "packed (the rows' pages free for reuse)",
         true);
  if (postgres) {
    sql.execute("VACUUM FULL");
    report("packed, after VACUUM FULL (the live rows, each page filled to its fillfactor)", true);
  }
  std::printf("  dropped %llu, failed batches %llu\n",
              static_cast<unsigned long long>(stats.dropped),
              static_cast<unsigned long long>(stats.failedBatches));
}

// Puts the files under a folder out of the page cache: a cold read must come from the disk.
void evict(const std::filesystem::path& folder) {
  ::sync();
  // The whole page cache where allowed (root, outside a container that forbids it); each
  // file's pages otherwise.
  if (std::FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w")) {
    std::fputs("3\n", drop);
    std::fclose(drop);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

void restartPostgres() {
  const char* data = std::getenv("KALDORA_TEST_POSTGRES_DATA");
  if (!data) return;
  // pg_ctl restart starts it again with the options it was started with (postmaster.opts).
  const std::string as = ::getuid() == 0 ? "runuser -u postgres -- " : "";
  const std::string command =
      "cd / && " + as + "$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)/pg_ctl -D " +
      data + " -w -m fast restart -l " + data + "/../restart.log >/dev/null";
  if (std::system(command.c_str()) != 0) std::printf("  (PostgreSQL did not restart)\n");
}

void charts(const std::string& name, const std::string& connection,
            const std::filesystem::path& files) {
  const bool postgres = !connection.starts_with("sqlite:");
  emptyDatabase(connection);
  const Time end = floor<minutes>(floor<milliseconds>(system_clock::now()));
  const Time begin = end - days(kHistoryDays);
  const auto t0 = steady_clock::now();
  {
    auto db = history::Database::open(connection);
    auto& sql = db->connection();
    if (!postgres) sql.execute("PRAGMA cache_size = -1000000");
    // Bucket by bucket, every controller's in turn, as the writer makes them.
    const std::string series =
        postgres ? "SELECT t, c FROM generate_series(CAST($1 AS BIGINT), CAST($2 AS BIGINT) - 1, "
                   "CAST($3 AS BIGINT)) AS t, generate_series(0, $4 - 1) AS c ORDER BY t, c"
                 : "WITH RECURSIVE s(t) AS (SELECT CAST($1 AS BIGINT) UNION ALL "
                   "SELECT t + $3 FROM s WHERE t + $3 < $2), k(c) AS (SELECT 0 UNION ALL "
                   "SELECT c + 1 FROM k WHERE c + 1 < $4) SELECT t, c FROM s, k ORDER BY t, c";
    // @: the polls a bucket counts.
    const std::string columns =
        "'boiler-' || CAST(1000 + c AS TEXT), t, @ * (t / 60000 % 40 - 20), @, @ * 70, @, "
        "@ * 40, @, @ * 45, @, @ * 50, @, @ * 55, @, @ * 60, @";
    for (const auto& [table, width] :
         {std::pair{"chart_minute", 60'000LL}, std::pair{"chart", 300'000LL},
          std::pair{"chart_hour", 3'600'000LL}}) {
      std::string values = columns;
      const std::string polls = std::to_string(width / kPollPeriod.count());
      for (auto at = values.find('@'); at != std::string::npos; at = values.find('@', at)) {
        values.replace(at, 1, polls);
      }
      // The minute buckets are kept as long as the readings.
      const Time from = std::string(table) == "chart_minute" ? end - days(kRawDays) : begin;
      history::Transaction tx(sql);
      sql.query(std::string("INSERT INTO ") + table +
                    " (controller, bucket_ms, outdoor_sum, outdoor_n, boiler_flow_sum, "
                    "boiler_flow_n, flow1_sum, flow1_n, flow2_sum, flow2_n, flow3_sum, flow3_n, "
                    "flow4_sum, flow4_n, flow5_sum, flow5_n) SELECT " +
                    values + " FROM (" + series + ") AS g",
                {from.time_since_epoch().count(), end.time_since_epoch().count(), width,
                 static_cast<long long>(chartControllers)});
      tx.commit();
    }
    sql.query("INSERT INTO controllers (name) SELECT DISTINCT controller FROM chart", {});
    // The upkeep's packing: past hours of minute buckets, past days of the others.
    const auto t1 = steady_clock::now();
    const int blocks = db->pack(end);
    std::printf("  packed into %d blocks in %.0f s\n", blocks,
                duration<double>(steady_clock::now() - t1).count());
    for (const char* table :
         {"chart_minute", "chart", "chart_hour", "chart_minute_hours", "chart_days"}) {
      std::printf("  %s: %lld rows\n", table,
                  sql.query(std::string("SELECT COUNT(*) FROM ") + table, {})[0].integer(0));
    }
    sql.execute(postgres ? "VACUUM ANALYZE" : "ANALYZE");
    if (!postgres) sql.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::printf("%s charts: 90 days of buckets of %d controllers written in %.0f s\n", name.c_str(),
              chartControllers, duration<double>(steady_clock::now() - t0).count());
  const std::string controller = "boiler-" + std::to_string(1000 + chartControllers / 2);
  for (const auto& [label, span] :
       {std::pair{"24 h", days(1)}, std::pair{"7 days", days(7)}, std::pair{"90 days", days(90)}}) {
    std::vector<double> cold, warm;
    std::size_t points = 0;
    for (int run = 0; run < 5; ++run) {
      if (postgres) restartPostgres();
      evict(files);
      // A fresh store: its connections' caches are empty too.
      auto store = history::HistoryStore::open(connection);
      for (auto* times : {&cold, &warm}) {
        const auto t1 = steady_clock::now();
        points = store->temperatures(controller, end - span, end, 500).size();
        times->push_back(duration<double, std::milli>(steady_clock::now() - t1).count());
      }
    }
    std::sort(cold.begin(), cold.end());
    std::sort(warm.begin(), warm.end());
    std::printf("  %-8s %3zu points: cold median %.1f ms, max %.1f ms; warm median %.1f ms\n",
                label, points, cold[cold.size() / 2], cold.back(), warm[warm.size() / 2]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, into a log too
  const int controllers = argc > 1 ? std::atoi(argv[1]) : 20;
  const int hours = argc > 2 ? std::atoi(argv[2]) : 24;
  if (argc > 3) chartControllers = std::atoi(argv[3]);
  const auto dir = std::filesystem::temp_directory_path() / "kaldora-history-size-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string sqlite = "sqlite:" + (dir / "history.db").string();
  size("SQLite", sqlite, controllers, hours);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  charts("SQLite", sqlite, dir);
  std::filesystem::remove_all(dir);
  if (const char* pg = std::getenv("KALDORA_TEST_POSTGRES")) {
    size("PostgreSQL", pg, controllers, hours);
    const char* data = std::getenv("KALDORA_TEST_POSTGRES_DATA");
    charts("PostgreSQL", pg, data ? std::filesystem::path(data) : std::filesystem::path());
  } else {
    std::printf("(PostgreSQL skipped: run through tests/history/with-postgres.sh)\n");
  }
}
