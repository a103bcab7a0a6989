// Measures the history store as a server with 2 500 controllers would use it:
//  - ingest: 625 readings/s (2 500 controllers, one poll each per 4 s), every reading a change,
//    for a while; CPU of the process, the time record() takes the poller, and the time from
//    queueing a second's readings to their commit;
//  - the 7-day chart query (and the 24-hour one) for one controller with 90 days of its
//    readings stored, one row per poll.
// Usage: history_bench [seconds of ingest, default 30]. PostgreSQL is measured when
// KALDORA_TEST_POSTGRES names one (tests/history/with-postgres.sh starts one).
#include "bench/history/SyntheticReading.h"
#include "history/HistoryStore.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using history::Reading;
using history::Time;

// Tunables of the load.
constexpr int kControllers = 2'500;
constexpr int kReadingsPerSecond = 625;  // each controller every 4 s
constexpr int kTicksPerSecond = 10;      // the poller's readings arrive spread over the second
constexpr int kRetentionDays = 90;
constexpr milliseconds kPollPeriod{4'000};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of the PostgreSQL server that with-postgres.sh started: its postmaster and the
// processes it forked (the connections' back ends, WAL writer, checkpointer).
double postgresCpuSeconds() {
  const char* data = std::getenv("KALDORA_TEST_POSTGRES_DATA");
  if (!data) return 0;
  long postmaster = 0;
  std::ifstream(std::filesystem::path(data) / "postmaster.pid") >> postmaster;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // Fields after the command in parentheses: state, ppid, ... utime (14th), stime (15th).
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long ppid = 0;
    double utime = 0, stime = 0;
    rest >> field >> ppid;
    for (int i = 5; i <= 13; ++i) rest >> field;
    rest >> utime >> stime;
    const long pid = std::atol(entry.path().filename().c_str());
    if (pid == postmaster || ppid == postmaster) total += (utime + stime) / tick;
  }
  return total;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

Reading reading(int controller, long long poll, Time time) {
  std::string name = "c";
  name += std::to_string(controller);
  return bench::syntheticReading(std::move(name), controller, poll, time);
}

void ingest(const std::string& name, const std::string& connection, int seconds) {
  auto store = history::HistoryStore::open(connection);
  std::vector<double> recordUs, commitMs;
  const bool postgres = !connection.starts_with("sqlite:");
  const double cpu0 = cpuSeconds();
  const double serverCpu0 = postgres ? postgresCpuSeconds() : 0;
  const auto start = steady_clock::now();
  long long next = 0;  // readings so far; reading n is controller n % kControllers
  for (int second = 0; second < seconds; ++second) {
    for (int tick = 0; tick < kTicksPerSecond; ++tick) {
      std::this_thread::sleep_until(start + milliseconds(1000 * second + 100 * tick));
      const Time now = floor<milliseconds>(system_clock::now());
      for (int i = 0; i < kReadingsPerSecond / kTicksPerSecond; ++i, ++next) {
        const auto t0 = steady_clock::now();
        store->record(reading(static_cast<int>(next % kControllers), next / kControllers, now));
        recordUs.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
      }
    }
    // The readings of this second (and what the writer had not yet taken) until committed.
    const auto t0 = steady_clock::now();
    if (!store->flush()) std::printf("  a batch failed\n");
    commitMs.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  const double wall = duration<double>(steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpu0;
  const double serverCpu = postgres ? postgresCpuSeconds() - serverCpu0 : 0;
  const auto stats = store->stats();
  std::printf(
      "%s ingest: %lld readings in %.1f s (%.0f/s), CPU %.1f %% of one core in the process, "
      "%.1f %% in the database server\n"
      "  record() in the poller: p50 %.1f us, p99 %.1f us, max %.0f us\n"
      "  queued -> committed, a second's readings: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n"
      "  dropped %llu, failed batches %llu\n",
      name.c_str(), next, wall, static_cast<double>(next) / wall, 100 * cpu / wall,
      100 * serverCpu / wall, percentile(recordUs, 0.5), percentile(recordUs, 0.99),
      percentile(recordUs, 1.0), percentile(commitMs, 0.5), percentile(commitMs, 0.99),
      percentile(commitMs, 1.0), static_cast<unsigned long long>(stats.dropped),
      static_cast<unsigned long long>(stats.failedBatches));
}

void chart(const std::string& name, const std::string& connection) {
  const Time end = floor<milliseconds>(system_clock::now());
  const Time begin = end - days(kRetentionDays);
  {
    // 90 days of one controller, a row per 4 s poll, and its 5-minute chart buckets, filled by
    // the database itself.
    static_assert(history::Database::kChartBucket == milliseconds(300'000));
    static_assert(history::Database::kMinuteBucket == milliseconds(60'000));
    auto db = history::Database::open(connection);
    const auto t0 = steady_clock::now();
    history::Transaction tx(db->connection());
    db->connection().query(
        "WITH RECURSIVE s(t) AS (SELECT CAST($1 AS BIGINT) UNION ALL "
        "SELECT t + $3 FROM s WHERE t + $3 < $2) "
        "INSERT INTO readings SELECT 'chart', t, t, CAST(t / 4000 % 40 - 20 AS INTEGER), "
        "70, 40, 45, 50, 55, 60, t % 4194304, 0, 0, 75, 18, 60, 55, 50, 35 FROM s",
        {begin.time_since_epoch().count(), end.time_since_epoch().count(),
         static_cast<long long>(kPollPeriod.count())});
    // Each chart table's buckets (5 minutes, a minute, an hour) from the readings.
    for (const auto& [table, width] :
         {std::pair{"chart", "300000"}, std::pair{"chart_minute", "60000"},
          std::pair{"chart_hour", "3600000"}}) {
      std::string bucket = "start_ms / ";
      bucket.append(width).append(" * ").append(width);
      db->connection().query(
          std::string("INSERT INTO ") + table +
              " (controller, bucket_ms, outdoor_sum, outdoor_n, boiler_flow_sum, boiler_flow_n, "
              "flow1_sum, flow1_n, flow2_sum, flow2_n, flow3_sum, flow3_n, flow4_sum, flow4_n, "
              "flow5_sum, flow5_n) SELECT controller, " +
              bucket +
              ", SUM(outdoor), COUNT(outdoor), SUM(boiler_flow), COUNT(boiler_flow), "
              "SUM(flow1), COUNT(flow1), SUM(flow2), COUNT(flow2), SUM(flow3), COUNT(flow3), "
              "SUM(flow4), COUNT(flow4), SUM(flow5), COUNT(flow5) FROM readings "
              "WHERE controller = 'chart' GROUP BY controller, " +
              bucket,
          {});
    }
    tx.commit();
    db->connection().execute(connection.starts_with("sqlite:") ? "ANALYZE" : "ANALYZE readings");
    std::printf("%s chart: stored 90 days of one controller (%lld rows) in %.1f s\n", name.c_str(),
                static_cast<long long>(days(kRetentionDays) / kPollPeriod),
                duration<double>(steady_clock::now() - t0).count());
  }
  auto store = history::HistoryStore::open(connection);
  for (const auto& [label, span] : {std::pair{"7 days", days(7)}, std::pair{"24 h", days(1)}}) {
    std::vector<double> ms;
    std::size_t points = 0;
    for (int run = 0; run < 20; ++run) {
      const auto t0 = steady_clock::now();
      points = store->temperatures("chart", end - span, end, 1000).size();
      ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    }
    std::printf("  %s query: %zu points, median %.1f ms, max %.1f ms (20 runs)\n", label, points,
                percentile(ms, 0.5), percentile(ms, 1.0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const auto dir = std::filesystem::temp_directory_path() / "kaldora-history-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<std::pair<std::string, std::string>> backends{
      {"SQLite", "sqlite:" + (dir / "history.db").string()}};
  if (const char* pg = std::getenv("KALDORA_TEST_POSTGRES")) {
    backends.emplace_back("PostgreSQL", pg);
  } else {
    std::printf("(PostgreSQL skipped: run through tests/history/with-postgres.sh)\n");
  }
  for (const auto& [name, connection] : backends) {
    ingest(name, connection, seconds);
    chart(name, connection);
  }
  std::filesystem::remove_all(dir);
}
