#include "history/HistoryStore.h"
#include "history/JournalCsv.h"
#include "history/PostgresConnection.h"
#include "history/Recorder.h"
#include "history/SpillFile.h"
#include "history/SqliteConnection.h"
#include "support/PostgresDoor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace history {
namespace {

using namespace std::chrono;

constexpr Time kStart{milliseconds(1'800'000'000'000)};  // 2027-01-15

Time at(int second) { return kStart + seconds(second); }

constexpr const char* kDropHistory =
    "DROP TABLE IF EXISTS readings, readings_hours, chart_minute_hours, chart_days, chart, "
    "chart_minute, chart_hour, "
    "history_marks, batches, "
    "journal, controllers";

Reading reading(const std::string& controller, int second, int outdoor, std::uint32_t alarms = 0) {
  Reading r;
  r.controller = controller;
  r.time = at(second);
  r.outdoor = outdoor;
  r.flow = {70, 40, std::nullopt, 55, 50, 30};
  r.outputs = 0x10001;
  r.alarmWord = alarms;
  r.boilerSet = 75;
  r.circuitSet = {18, 60, std::nullopt, 50, 35};
  return r;
}

// Each test gets an empty database of the back end it runs on: a new SQLite file, or the
// PostgreSQL server that with-postgres.sh started, emptied.
class StoreTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      dir_ = std::filesystem::temp_directory_path() /
             ("kaldora-history-" + std::to_string(::getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      connection_ = "sqlite:" + (dir_ / "history.db").string();
    } else {
      const char* url = std::getenv("KALDORA_TEST_POSTGRES");
      ASSERT_TRUE(url) << "KALDORA_TEST_POSTGRES is not set: run this suite through "
                          "tests/history/with-postgres.sh (ctest does)";
      connection_ = url;
      PostgresConnection(connection_).execute(kDropHistory);
    }
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<HistoryStore> open(StoreOptions options = {}) {
    options.onError = [this](const std::string& text) {
      std::lock_guard lock(errorsMutex_);
      errors_.push_back(text);
    };
    return HistoryStore::open(connection_, std::move(options));
  }

  std::filesystem::path dir_;
  std::string connection_;
  std::mutex errorsMutex_;
  std::vector<std::string> errors_;  // from the writer thread
};

TEST_P(StoreTest, RepeatedReadingsExtendTheirRowAndEveryChangeIsKept) {
  auto store = open();
  for (int s : {0, 4, 8}) EXPECT_TRUE(store->record(reading("k1", s, 5)));
  store->record(reading("k1", 12, 6));  // a change: a new row
  store->record(reading("k1", 16, 5));  // back to 5: a new row again
  store->record(reading("k2", 16, -7));
  ASSERT_TRUE(store->flush());

  const auto points = store->temperatures("k1", at(0), at(20), 1000);
  ASSERT_EQ(points.size(), 3u);  // rows start at 0, 12 and 16
  EXPECT_EQ(points[0].time, at(0));
  EXPECT_EQ(points[1].outdoor, 6.0);
  EXPECT_EQ(points[2].time, at(16));
  EXPECT_EQ(points[0].flow[0], 70.0);
  EXPECT_FALSE(points[0].flow[2]);  // no value stays no value

  const auto latest = store->latest();
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0].reading.controller, "k1");
  EXPECT_TRUE(latest[0].reading.sameValues(reading("k1", 16, 5)));
  EXPECT_EQ(latest[0].reading.time, at(16));
  EXPECT_EQ(latest[1].reading.outdoor, -7);
  EXPECT_EQ(latest[1].reading.circuitSet, reading("k2", 0, 0).circuitSet);
  // Of a few controllers (a look-up each) and of many (the whole list, filtered): only those
  // asked for that have a reading.
  std::vector<std::string> many = {"k2", "none"};
  for (int i = 0; i < 40; ++i) many.push_back("other" + std::to_string(i));
  for (const auto& names : {std::vector<std::string>{"k2", "none"}, many}) {
    const auto some = store->latest(names);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].reading.controller, "k2");
    EXPECT_TRUE(some[0].reading.sameValues(latest[1].reading));
    EXPECT_EQ(some[0].lastSeen, latest[1].lastSeen);
  }

  // A row repeated over a minute is one row that lasts until its last poll.
  for (int s = 20; s <= 80; s += 4) store->record(reading("k1", s, 9));
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(store->latest()[0].reading.time, at(20));
  EXPECT_EQ(store->latest()[0].lastSeen, at(80));
  EXPECT_TRUE(errors_.empty());
}

TEST_P(StoreTest, ChartIsDownsampledToAtMostTheAskedPoints) {
  auto store = open();
  // 3000 readings a second apart, each different; their average over each minute of the range
  // is the minute's number.
  for (int s = 0; s < 3000; ++s) store->record(reading("k1", s, s / 60 + (s % 2 ? 1 : -1)));
  ASSERT_TRUE(store->flush());
  const auto points = store->temperatures("k1", at(0), at(3000), 50);
  ASSERT_EQ(points.size(), 50u);  // buckets of 60 s
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].time, at(static_cast<int>(60 * i)));
    EXPECT_DOUBLE_EQ(*points[i].outdoor, static_cast<double>(i));
  }
  EXPECT_EQ(store->temperatures("k1", at(0), at(3000), 1000).size(), 1000u);

  // A day of polls every 4 s, the outdoor temperature the hour of the day, charted hour by hour
  // (from the 5-minute buckets); repeated readings count as often as they were polled.
  for (int s = 86'400; s < 2 * 86'400; s += 4) store->record(reading("k2", s, (s / 3600) % 24));
  ASSERT_TRUE(store->flush());
  const auto day = store->temperatures("k2", at(86'400), at(2 * 86'400), 24);
  ASSERT_EQ(day.size(), 24u);
  for (std::size_t h = 0; h < day.size(); ++h) {
    EXPECT_EQ(day[h].time, at(86'400 + 3600 * static_cast<int>(h)));
    EXPECT_DOUBLE_EQ(*day[h].outdoor, static_cast<double>(h));
    EXPECT_DOUBLE_EQ(*day[h].flow[0], 70.0);
    EXPECT_FALSE(day[h].flow[2]);
  }
  EXPECT_TRUE(store->temperatures("k1", at(3000), at(4000), 1000).empty());
  EXPECT_TRUE(store->temperatures("k2", at(0), at(3000), 1000).empty());
}

TEST_P(StoreTest, JournalKeepsStatesAndAcknowledgementsNewestFirst) {
  StoreOptions options;
  options.now = [] { return at(100); };
  auto store = open(options);
  store->record({{"k1", 5, true, at(10)},
                 {"k1", 5, true, at(11)},  // still open: not entered twice
                 {"k2", 3, true, at(20)},
                 {"k1", kUnreachableKind, true, at(30)},
                 {"k1", 5, false, at(40)},
                 {"k1", 5, true, at(50)}});  // raised again: a new entry
  ASSERT_TRUE(store->flush());

  auto all = store->journal({});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].raised, at(50));  // newest first
  EXPECT_EQ(all[3].raised, at(10));
  EXPECT_EQ(all[3].cleared, at(40));
  EXPECT_EQ(all[3].state(), JournalState::ClearedUnacknowledged);
  EXPECT_EQ(all[3].text(), "Авария подпитки");
  EXPECT_EQ(all[1].text(), "Контроллер не отвечает");

  // A controller's login acknowledges only its own entries, and only once.
  const long long k2Entry = all[2].id;
  EXPECT_FALSE(store->acknowledge(k2Entry, "k1", std::string("k1")));
  EXPECT_TRUE(store->acknowledge(k2Entry, "boss, \"chief\""));
  EXPECT_FALSE(store->acknowledge(k2Entry, "other"));
  EXPECT_TRUE(store->acknowledge(all[3].id, "k1", std::string("k1")));
  EXPECT_FALSE(store->acknowledge(999999, "k1"));

  struct Case {
    JournalFilter filter;
    std::vector<Time> raised;
  };
  const Case cases[] = {
      {{"k1", {}, {}, {}, 1000}, {at(50), at(30), at(10)}},
      {{{}, JournalState::Unacknowledged, {}, {}, 1000}, {at(50), at(30)}},
      {{{}, JournalState::Acknowledged, {}, {}, 1000}, {at(20)}},
      {{{}, JournalState::Closed, {}, {}, 1000}, {at(10)}},
      {{{}, JournalState::ClearedUnacknowledged, {}, {}, 1000}, {}},
      {{{}, {}, at(20), at(50), 1000}, {at(30), at(20)}},
      {{"k1", JournalState::Unacknowledged, at(0), at(40), 1000}, {at(30)}},
      {{{}, {}, {}, {}, 2}, {at(50), at(30)}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<Time> raised;
    for (const auto& e : store->journal(cases[i].filter)) raised.push_back(e.raised);
    EXPECT_EQ(raised, cases[i].raised) << "case " << i;
    // The count is of every match, whatever the page's limit.
    if (cases[i].filter.limit == 1000) {
      EXPECT_EQ(store->journalCount(cases[i].filter), static_cast<long long>(raised.size())) << i;
    }
  }
  EXPECT_EQ(store->journalCount({{}, {}, {}, {}, 2}), 4);
  std::vector<std::pair<std::string, int>> open;
  for (const auto& e : store->openEntries()) open.emplace_back(e.controller, e.kind);
  EXPECT_EQ(open, (std::vector<std::pair<std::string, int>>{
                      {"k2", 3}, {"k1", kUnreachableKind}, {"k1", 5}}));
  const auto k2 = store->journal({"k2", {}, {}, {}, 10});
  ASSERT_EQ(k2.size(), 1u);
  EXPECT_EQ(k2[0].acknowledgedBy, "boss, \"chief\"");
  EXPECT_EQ(store->openKinds(),
            (std::map<std::string, std::vector<int>>{{"k1", {5, kUnreachableKind}}, {"k2", {3}}}));

  const std::string csv = journalToCsv(store->journal({"k2", {}, {}, {}, 10}), 0);
  EXPECT_EQ(csv, journalCsvHeader() + std::to_string(k2Entry) +
                     ";k2;3;Авария давления;высокий;\"активна, квитирована\";"
                     "2027-01-15 08:00:20 +00:00;2027-01-15 08:01:40 +00:00;"
                     "\"boss, \"\"chief\"\"\";\r\n");
}

TEST_P(StoreTest, JournalPagesNeitherSkipNorRepeatEntriesRaisedAtOneMoment) {
  auto store = open();
  // Five entries raised at one moment, so that pages of two end inside it.
  std::vector<JournalEvent> events{{"k2", 1, true, at(5)}, {"k2", 2, true, at(20)}};
  for (int kind = 1; kind <= 5; ++kind) events.push_back({"k1", kind, true, at(10)});
  store->record(events);
  ASSERT_TRUE(store->flush());
  for (const auto& controller : {std::optional<std::string>(), std::optional<std::string>("k1")}) {
    std::vector<long long> whole, paged;
    for (const auto& e : store->journal({controller, {}, {}, {}, 1000})) whole.push_back(e.id);
    JournalFilter filter{controller, {}, {}, {}, 2};
    for (int page = 0; page < 10; ++page) {
      const auto entries = store->journal(filter);
      for (const auto& e : entries) paged.push_back(e.id);
      if (entries.size() < 2) break;
      filter.before = JournalCursor{entries.back().raised, entries.back().id};
    }
    EXPECT_EQ(paged, whole) << controller.value_or("all");
  }
}

TEST_P(StoreTest, RetentionDeletesOldReadingsAndClosedEntriesButKeepsOpenAlarms) {
  Time now = at(0);
  StoreOptions options;
  options.retentionDays = 2;
  options.now = [&] { return now; };
  auto store = open(options);
  store->record(reading("k1", 0, 1));
  store->record(reading("k1", 86'400, 2));
  store->record({{"k1", 5, true, at(0)},
                 {"k1", 6, true, at(0)},
                 {"k1", 6, false, at(10)},
                 {"k1", 7, true, at(86'400)},
                 {"k1", 7, false, at(86'410)}});
  ASSERT_TRUE(store->flush());
  now = at(3 * 86'400 - 100);  // day 0 is now more than 2 days old, day 1 is not
  store->enforceRetention();
  const auto points = store->temperatures("k1", at(0), at(3 * 86'400), 1000);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].outdoor, 2.0);
  std::vector<int> kinds;
  for (const auto& e : store->journal({})) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<int>{7, 5}));  // 5 is still open
}

// Past raw-days only the 5-minute and hour buckets are left: the minute buckets go with the
// readings, so the day's chart, and a narrower one, are drawn from the 5-minute buckets, and
// past history-days nothing is.
TEST_P(StoreTest, ReadingsAndMinuteBucketsGoAfterRawDaysAndChartsDrawOnFromTheBuckets) {
  Time now = at(0);
  StoreOptions options;
  options.rawDays = 1;
  options.retentionDays = 3;
  options.now = [&] { return now; };
  auto store = open(options);
  // A day of polls every 12 s, the outdoor temperature the minute of the hour.
  for (int s = 0; s < 86'400; s += 12) store->record(reading("k1", s, (s / 60) % 60));
  ASSERT_TRUE(store->flush());
  const auto dayChart = [&] { return store->temperatures("k1", at(0), at(86'400), 480); };
  const auto before = dayChart();
  ASSERT_EQ(before.size(), 480u);  // points of 3 minutes, from the minute buckets
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_DOUBLE_EQ(*before[i].outdoor, static_cast<double>((3 * i + 1) % 60)) << i;
  }
  now = at(2 * 86'400 + 100);
  store->enforceRetention();
  EXPECT_TRUE(store->latest().empty());  // the readings themselves are gone
  auto db = Database::open(connection_);
  EXPECT_EQ(db->connection().query("SELECT COUNT(*) FROM chart_minute", {})[0].integer(0), 0);
  const auto after = dayChart();
  ASSERT_EQ(after.size(), 288u);  // points of 5 minutes
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].time, at(300 * static_cast<int>(i)));
    EXPECT_DOUBLE_EQ(*after[i].outdoor, static_cast<double>(5 * (i % 12) + 2)) << i;
    EXPECT_DOUBLE_EQ(*after[i].flow[0], 70.0);
    EXPECT_FALSE(after[i].flow[2]);
  }
  // An hour asked for at 4 s a point: 5 minutes by 5 minutes, as the readings are gone.
  const auto hour = store->temperatures("k1", at(3600), at(7200), 900);
  ASSERT_EQ(hour.size(), 12u);
  EXPECT_DOUBLE_EQ(*hour[1].outdoor, 7.0);
  // Hour by hour (from the hour buckets), the same as before.
  EXPECT_EQ(store->temperatures("k1", at(0), at(86'400), 24).size(), 24u);
  // Packed, the buckets go by whole days: once their day is past history-days.
  now = at(5 * 86'400);
  store->enforceRetention();
  EXPECT_TRUE(dayChart().empty());
  EXPECT_TRUE(store->temperatures("k1", at(0), at(86'400), 24).empty());
}

// Past hours are packed into a block a controller and hour: the charts and the latest state read
// as from the rows, packing again changes nothing, a row written late into a packed hour is
// seen and then merged, and the blocks go after raw-days.
TEST_P(StoreTest, PastHoursArePackedAndReadAsBefore) {
  Time now = at(0);
  StoreOptions options;
  options.rawDays = 1;
  options.now = [&] { return now; };
  auto store = open(options);
  // Three hours: k1 polled every 4 s, a change every 8 s (rows of two polls), flow3 missing
  // every other minute; k2 one reading repeated, its one row its latest throughout.
  for (int s = 0; s < 3 * 3600; s += 4) {
    auto r = reading("k1", s, (s / 8) % 50 - 20);
    if (s / 60 % 2) r.flow[3] = std::nullopt;
    store->record(r);
    store->record(reading("k2", s, 3));
  }
  ASSERT_TRUE(store->flush());
  auto db = Database::open(connection_);
  auto& sql = db->connection();
  const auto count = [&](const char* table) {
    return sql.query(std::string("SELECT COUNT(*) FROM ") + table, {})[0].integer(0);
  };
  // Points of 10.8 s from the rows as SQL averages them.
  const auto expected = sql.query(
      "SELECT MIN(start_ms), AVG(outdoor), AVG(flow3) FROM readings WHERE controller = 'k1' "
      "GROUP BY (start_ms - $1) / 10800 ORDER BY 1",
      {at(0).time_since_epoch().count()});
  const auto charts = [&] {
    return std::vector{store->temperatures("k1", at(0), at(3 * 3600), 1000),
                       store->temperatures("k1", at(1800), at(5400), 900),  // across an hour
                       store->temperatures("k1", at(3590), at(3610), 20),
                       store->temperatures("k2", at(0), at(3 * 3600), 1000),
                       store->temperatures("k1", at(0), at(3 * 3600), 180)};  // minute buckets
  };
  const auto expectCharts = [&](const std::vector<std::vector<TemperaturePoint>>& want) {
    const auto got = charts();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t c = 0; c < got.size(); ++c) {
      ASSERT_EQ(got[c].size(), want[c].size()) << c;
      for (std::size_t i = 0; i < got[c].size(); ++i) {
        EXPECT_EQ(got[c][i].time, want[c][i].time) << c << ' ' << i;
        EXPECT_EQ(got[c][i].outdoor, want[c][i].outdoor) << c << ' ' << i;
        EXPECT_EQ(got[c][i].flow, want[c][i].flow) << c << ' ' << i;
      }
    }
  };
  const auto before = charts();
  ASSERT_EQ(before[0].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(before[0][i].time.time_since_epoch().count(), expected[i].integer(0));
    // (the database's text of a real has 15 digits)
    EXPECT_NEAR(*before[0][i].outdoor, expected[i].real(1), 1e-9) << i;
    ASSERT_EQ(before[0][i].flow[3].has_value(), !expected[i].isNull(2)) << i;
    if (!expected[i].isNull(2)) {
      EXPECT_NEAR(*before[0][i].flow[3], expected[i].real(2), 1e-9);
    }
  }
  EXPECT_EQ(before[1].size(), 480u);  // a row every 8 s, and at each minute's change of flow3
  const auto latest = store->latest();

  now = at(3 * 3600 + 200);  // the third hour ended too lately to be packed
  store->enforceRetention();
  EXPECT_EQ(count("readings_hours"), 2);
  now = at(3 * 3600 + 400);
  for (int run = 0; run < 2; ++run) {
    store->enforceRetention();
    EXPECT_EQ(count("readings_hours"), 3);  // k1's three hours
    EXPECT_EQ(count("readings"), 2);        // each controller's latest row
    expectCharts(before);
    const auto packed = store->latest();
    ASSERT_EQ(packed.size(), latest.size());
    for (std::size_t i = 0; i < packed.size(); ++i) {
      EXPECT_EQ(packed[i].reading.time, latest[i].reading.time);
      EXPECT_EQ(packed[i].lastSeen, latest[i].lastSeen);
    }
  }
  // The latest row still takes repeated readings.
  store->record(reading("k2", 3 * 3600 + 400, 3));
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(store->latest()[1].lastSeen, at(3 * 3600 + 400));

  // A row written late into a packed hour, and one written again that the block holds.
  ASSERT_TRUE(db->write(
      {Database::NewRow{reading("k1", 3601, 99)}, Database::NewRow{reading("k1", 3600, 99)}}));
  const auto late = charts();
  ASSERT_EQ(late[2].size(), 4u);  // rows start at 3592, 3600, 3601 and 3608
  EXPECT_EQ(late[2][2].time, at(3601));
  EXPECT_EQ(late[2][2].outdoor, 99.0);
  EXPECT_EQ(late[2][1].outdoor, before[2][1].outdoor);  // the row at 3600 counts once
  // Its packed minute bucket and the one the late readings made are added up.
  EXPECT_DOUBLE_EQ(*late[4][60].outdoor, (*before[4][60].outdoor * 15 + 2 * 99) / 17);
  store->enforceRetention();
  EXPECT_EQ(count("readings_hours"), 3);
  EXPECT_EQ(count("readings"), 2);
  expectCharts(late);

  now = at(86'400 + 3 * 3600 + 400);  // a day on: every packed hour is past raw-days
  store->enforceRetention();
  EXPECT_EQ(count("readings_hours"), 0);
  EXPECT_TRUE(errors_.empty());
}

// A packing run past its time stops after a controller; the next goes on with the others.
TEST_P(StoreTest, APackingRunPastItsTimeGoesOnWhereItStopped) {
  auto db = Database::open(connection_);
  std::vector<Database::Change> rows;
  for (const char* controller : {"k1", "k2", "k3"}) {
    for (int s : {0, 3600, 7200}) rows.emplace_back(Database::NewRow{reading(controller, s, s)});
  }
  ASSERT_TRUE(db->write(rows));
  const auto past = std::chrono::steady_clock::now();
  std::vector<int> blocks;
  for (int run = 0; run < 4; ++run) {
    blocks.push_back(db->pack(at(3 * 3600), Database::Turn::Wait, past));
  }
  // Each controller's two first hours of readings (not its latest row) and three of minute
  // buckets.
  EXPECT_EQ(blocks, (std::vector<int>{5, 5, 5, 0}));
  EXPECT_EQ(db->connection().query("SELECT COUNT(*) FROM readings", {})[0].integer(0), 3);
}

TEST_P(StoreTest, TwoServersWriteIntoOneDatabase) {
  auto a = open();
  auto b = open();
  for (int s = 0; s < 200; s += 4) {
    a->record(reading("a" + std::to_string(s % 3), s, s));
    b->record(reading("b" + std::to_string(s % 3), s, s));
  }
  a->record({{"a0", 9, true, at(5)}});
  b->record({{"b0", 9, true, at(5)}});
  ASSERT_TRUE(a->flush());
  ASSERT_TRUE(b->flush());
  EXPECT_EQ(a->latest().size(), 6u);
  EXPECT_EQ(b->journal({}).size(), 2u);
}

// Two servers that raise one alarm at the same moment, each in its own transaction, make one
// open entry: the database decides, not a look before the insert.
TEST_P(StoreTest, AnAlarmRaisedByTwoServersAtOnceIsOneOpenEntry) {
  auto a = open();
  auto b = open();
  constexpr int kKinds = 40;
  for (int round = 0; round < 3; ++round) {
    std::vector<JournalEvent> events;
    for (int kind = 1; kind <= kKinds; ++kind) events.push_back({"k1", kind, true, at(round)});
    std::thread other([&] {
      b->record(events);
      ASSERT_TRUE(b->flush());
    });
    a->record(events);
    ASSERT_TRUE(a->flush());
    other.join();
  }
  JournalFilter open;
  open.state = JournalState::Unacknowledged;
  const auto entries = a->journal(open);
  std::set<int> kinds;
  for (const auto& e : entries) kinds.insert(e.kind);
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(kKinds));
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(kKinds));
}

// A database written before open entries were unique may hold duplicates; it still opens,
// keeping the earliest of each.
TEST_P(StoreTest, DuplicateOpenEntriesOfAnOlderDatabaseAreMergedAtStart) {
  open().reset();  // the schema
  {
    std::unique_ptr<SqlConnection> raw;
    if (GetParam() == "sqlite") {
      raw = std::make_unique<SqliteConnection>((dir_ / "history.db").string());
    } else {
      raw = std::make_unique<PostgresConnection>(connection_);
    }
    raw->execute("DROP INDEX journal_open");
    const auto msAt = [](int second) { return at(second).time_since_epoch().count(); };
    for (const int raised : {2, 3, 4}) {
      raw->query("INSERT INTO journal (controller, kind, raised_ms) VALUES ('k1', 5, $1)",
                 {msAt(raised)});
    }
    raw->query(
        "INSERT INTO journal (controller, kind, raised_ms, cleared_ms) "
        "VALUES ('k1', 5, $1, $2)",
        {msAt(0), msAt(1)});
  }
  auto store = open();
  const auto entries = store->journal({});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].raised, at(2));
  EXPECT_FALSE(entries[0].cleared);
  EXPECT_TRUE(entries[1].cleared);
  store->record({{"k1", 5, true, at(10)}});
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(store->journal({}).size(), 2u);
}

TEST_P(StoreTest, RecorderResumesOpenAlarmsAfterARestart) {
  controller::LiveReading live;
  live.outdoor = 3;
  live.alarmWord = 1u << 5;
  live.clockAsked = true;
  {
    auto store = open();
    Recorder recorder(*store);
    recorder.boiler("k1", {80, 0, 2, 2, true, true});
    recorder.live("k1", at(0), live);
    recorder.live("k1", at(4), std::nullopt);  // lost
    ASSERT_TRUE(store->flush());
  }
  auto store = open();
  Recorder recorder(*store);
  recorder.live("k1", at(8), live);  // back, kind 5 still stands
  live.alarmWord = 0;
  recorder.live("k1", at(12), live);
  ASSERT_TRUE(store->flush());
  const auto entries = store->journal({});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, kUnreachableKind);
  EXPECT_EQ(entries[0].cleared, at(8));
  EXPECT_EQ(entries[1].kind, 5);
  EXPECT_EQ(entries[1].raised, at(0));
  EXPECT_EQ(entries[1].cleared, at(12));
  const auto latest = store->latest();
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0].reading.time, at(12));
  EXPECT_FALSE(latest[0].reading.boilerSet);  // set points are read anew after a restart
}

// The LwM2M server's outage is one entry for all controllers, raised once, kept open across a
// restart and cleared when it answers again; a controller is not held to it.
TEST_P(StoreTest, RecorderKeepsTheLwm2mServersOutageOneEntry) {
  {
    auto store = open();
    Recorder recorder(*store);
    recorder.upstream(at(0), false);
    recorder.upstream(at(4), false);
    ASSERT_TRUE(store->flush());
  }
  auto store = open();
  Recorder recorder(*store);
  recorder.upstream(at(8), false);  // still out: no second entry
  recorder.upstream(at(12), true);
  recorder.upstream(at(16), true);
  ASSERT_TRUE(store->flush());
  const auto entries = store->journal({});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].controller, kLwm2mServerEntry);
  EXPECT_EQ(entries[0].kind, kUpstreamSilentKind);
  EXPECT_EQ(entries[0].raised, at(0));
  EXPECT_EQ(entries[0].cleared, at(12));
  EXPECT_EQ(entries[0].text(), "Сервер LwM2M не отвечает");
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& test) { return test.param; });

TEST(HistoryStore, ConnectionTexts) {
  EXPECT_EQ(HistoryStore::open("none"), nullptr);
  for (const char* bad : {"", "sqlite:", "mysql://x", "/tmp/history.db"}) {
    EXPECT_THROW(HistoryStore::open(bad), DatabaseError) << bad;
  }
  EXPECT_THROW(HistoryStore::open("postgresql://kaldora@[::1/x"), DatabaseError);
  // No server there: the store opens, and neither its calls nor its reports name the password.
  std::vector<std::string> reports;
  StoreOptions options;
  options.onError = [&](const std::string& text) { reports.push_back(text); };
  {
    auto store = HistoryStore::open(
        "postgresql://kaldora:secret@127.0.0.1:1/none?connect_timeout=2", options);
    ASSERT_TRUE(store);
    try {
      store->journal({});
      FAIL() << "no server there";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
    store->record({{"k1", 5, true, at(0)}});
    EXPECT_FALSE(store->flush());
  }
  ASSERT_FALSE(reports.empty());
  for (const auto& text : reports) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// A SQLite connection that fails its statements while told to.
class FlakyConnection final : public SqlConnection {
 public:
  FlakyConnection(const std::string& path, std::atomic<bool>& failing)
      : real_(path), failing_(failing) {}
  void execute(std::string_view sql) override {
    if (failing_ && sql != "ROLLBACK") throw DatabaseError("disk full");
    real_.execute(sql);
  }
  std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& values) override {
    if (failing_) throw DatabaseError("disk full");
    return real_.query(sql, values);
  }
  long long changedRows() override { return real_.changedRows(); }
  std::string_view serialKey() const override { return real_.serialKey(); }
  void lockSchema() override {}
  bool lockUpkeep(bool) override { return true; }

 private:
  SqliteConnection real_;
  std::atomic<bool>& failing_;
};

// A SQLite connection whose next commit goes through but whose answer is lost, as when the
// connection breaks at that moment.
class LostCommitConnection final : public SqlConnection {
 public:
  LostCommitConnection(const std::string& path, std::atomic<bool>& loseNext)
      : real_(path), loseNext_(loseNext) {}
  void execute(std::string_view sql) override {
    real_.execute(sql);
    if (sql == "COMMIT" && loseNext_.exchange(false)) throw DatabaseError("connection lost");
  }
  std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& values) override {
    return real_.query(sql, values);
  }
  long long changedRows() override { return real_.changedRows(); }
  std::string_view serialKey() const override { return real_.serialKey(); }
  std::string_view bucketTable() const override { return real_.bucketTable(); }
  std::string_view keyOrderedTable() const override { return real_.keyOrderedTable(); }
  void lockSchema() override {}
  bool lockUpkeep(bool) override { return true; }

 private:
  SqliteConnection real_;
  std::atomic<bool>& loseNext_;
};

TEST(HistoryStore, ABatchTriedAgainAfterItsCommitWentThroughCountsOnce) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("kaldora-lost-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  std::atomic<bool> loseNext = false;
  StoreOptions options;
  options.retryDelay = milliseconds(10);
  options.onError = [](const std::string&) {};
  {
    HistoryStore store(
        std::make_unique<Database>(std::make_unique<LostCommitConnection>(path, loseNext)),
        Database::open("sqlite:" + path.string()), options);
    loseNext = true;
    store.record(reading("k1", 0, 10));
    EXPECT_FALSE(store.flush());  // its answer was lost
    EXPECT_TRUE(store.flush());   // tried again: already there
    store.record(reading("k1", 4, 20));
    ASSERT_TRUE(store.flush());
    EXPECT_GE(store.stats().failedBatches, 1u);
    // Both bucket widths: 15 if the first reading counted once, 13.3 if twice.
    for (const int points : {1, 5}) {
      const auto chart = store.temperatures("k1", at(0), at(300), points);
      ASSERT_EQ(chart.size(), 1u) << points;
      EXPECT_DOUBLE_EQ(*chart[0].outdoor, 15.0) << points;
    }
  }
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + end);
}

// Readings beyond the memory queue wait in the spill file, in their order, and are all written
// once the database is back; a run stopped meanwhile leaves them to the next.
TEST(HistoryStore, ReadingsBeyondTheQueueWaitInTheSpillFileAcrossARestart) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kaldora-spill-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = (dir / "history.db").string();
  std::atomic<bool> failing = true;
  StoreOptions options;
  options.queueCapacity = 5;
  options.maxBatch = 7;  // chunks of the file that end inside a run of readings
  options.retryDelay = milliseconds(10);
  options.spillPath = dir / "spill";
  options.onError = [](const std::string&) {};
  const auto make = [&] {
    return std::make_unique<HistoryStore>(
        std::make_unique<Database>(std::make_unique<FlakyConnection>(path, failing),
                                   Database::Schema::WhenReached),
        Database::open("sqlite:" + path), options);
  };
  std::uint64_t spilled = 0;
  {
    auto store = make();
    for (int s = 0; s < 40; ++s) EXPECT_TRUE(store->record(reading("k1", s, s)));
    store->record({{"k1", 5, true, at(3)}});
    for (int s = 40; s < 60; ++s) EXPECT_TRUE(store->record(reading("k1", s, s)));
    EXPECT_FALSE(store->flush());
    EXPECT_EQ(store->stats().dropped, 0u);
    spilled = store->stats().spilled;
    EXPECT_GE(spilled, 40u);
    EXPECT_EQ(
        std::filesystem::status(options.spillPath).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A second server beside the same users file goes without, rather than mix the files.
    std::string said;
    auto withoutSpill = options;
    withoutSpill.onError = [&](const std::string& text) { said = text; };
    HistoryStore(Database::open("sqlite:" + path), Database::open("sqlite:" + path), withoutSpill);
    EXPECT_NE(said.find("another process uses it"), std::string::npos) << said;
  }  // stopped while the database is away
  ASSERT_TRUE(std::filesystem::exists(options.spillPath));
  failing = false;
  auto store = make();
  for (int s = 60; s < 70; ++s) store->record(reading("k1", s, s));
  ASSERT_TRUE(store->flush());
  // Every spilled reading, once and in its place (the queue in memory is lost at a stop). Which
  // readings went to the file depends on when the writer last emptied the queue, so they are
  // counted, not named.
  const auto points = store->temperatures("k1", at(0), at(70), 70);
  std::set<int> seconds;
  for (const auto& p : points) seconds.insert(static_cast<int>(*p.outdoor));
  EXPECT_EQ(seconds.size(), points.size());
  EXPECT_EQ(seconds.size(), spilled + 10);
  for (int s = 60; s < 70; ++s) EXPECT_TRUE(seconds.contains(s)) << s;
  for (const auto& p : points) EXPECT_EQ(p.time, at(static_cast<int>(*p.outdoor)));
  EXPECT_FALSE(std::filesystem::exists(options.spillPath));
  std::filesystem::remove_all(dir);
}

// A spill file whose record length was damaged (a torn write, a bad disk) ends there: the
// length is never taken for an allocation, and the store starts.
TEST(HistoryStore, ADamagedSpillFileLengthEndsTheFile) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kaldora-spill-bad-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = dir / "spill";
  {
    SpillFile spill(path, 1 << 20);
    ASSERT_TRUE(spill.append(reading("k1", 1, 1)));
  }  // left for the next run, as by a stop during an outage
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
    const std::uint32_t huge = 0xFFFFFFF0u;
    file.write(reinterpret_cast<const char*>(&huge), sizeof huge);  // a second record's length
    file.write("xxxx", 4);
  }
  SpillFile spill(path, 1 << 20);
  EXPECT_EQ(spill.takenOver(), 1u);
  const auto chunk = spill.read(10);
  ASSERT_EQ(chunk.readings.size(), 1u);
  EXPECT_EQ(*chunk.readings.front().outdoor, 1);
  std::filesystem::remove_all(dir);
}

using testsupport::Door;

// The port of a postgresql://user@host:port/db text, and the text with another port.
int portOf(const std::string& url) {
  const auto colon = url.rfind(':');
  return std::stoi(url.substr(colon + 1, url.find('/', colon) - colon - 1));
}
std::string withPort(const std::string& url, int port) {
  const auto colon = url.rfind(':');
  return url.substr(0, colon + 1) + std::to_string(port) + url.substr(url.find('/', colon));
}

// A server may start while PostgreSQL is away: the store and its recorder are made, what they
// are given waits in the queue, the failure is said once, and all of it is written when the
// database is reached, an alarm left open by the last run cleared once it is known.
TEST(HistoryStore, StartsWhilePostgresIsAwayAndWritesAllWhenItIsReached) {
  const char* url = std::getenv("KALDORA_TEST_POSTGRES");
  ASSERT_TRUE(url) << "run through tests/history/with-postgres.sh (ctest does)";
  const std::string real(url);
  PostgresConnection(real).execute(kDropHistory);
  {
    auto before = HistoryStore::open(real);
    before->record({{"k1", 7, true, at(0)}});  // open when the last run ended
    ASSERT_TRUE(before->flush());
  }
  Door door(portOf(real));
  const std::string behindDoor = withPort(real, door.port());

  std::mutex errorsMutex;
  std::vector<std::string> errors;
  StoreOptions options;
  options.retryDelay = milliseconds(20);
  options.onError = [&](const std::string& text) {
    std::lock_guard lock(errorsMutex);
    errors.push_back(text);
  };
  auto store = HistoryStore::open(behindDoor, options);
  ASSERT_TRUE(store);
  Recorder recorder(*store);
  controller::LiveReading live;
  live.outdoor = -4;
  for (int s = 10; s < 20; s += 4) recorder.live("k1", at(s), live);  // alarm 7 has gone
  EXPECT_FALSE(store->flush());
  std::this_thread::sleep_for(milliseconds(200));  // several tries
  EXPECT_THROW(store->journal({}), DatabaseError);
  {
    std::lock_guard lock(errorsMutex);
    ASSERT_EQ(errors.size(), 1u) << "said once, not at every try";
    EXPECT_NE(errors[0].find("kept and tried again"), std::string::npos) << errors[0];
  }
  door.open();
  // A try begun while the door was shut may still fail once.
  ASSERT_TRUE(store->flush() || store->flush());
  recorder.live("k1", at(22), live);  // the machine now knows of alarm 7, and clears it
  ASSERT_TRUE(store->flush());
  EXPECT_FALSE(store->temperatures("k1", at(0), at(30)).empty());
  const auto journal = store->journal({});
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].kind, 7);
  EXPECT_TRUE(journal[0].cleared);
  std::lock_guard lock(errorsMutex);
  EXPECT_NE(errors.back().find("takes writes again"), std::string::npos);
}

// PostgreSQL away for longer than the memory queue lasts: the readings beyond it wait in the
// spill file and all of them arrive, with the journal, once it is back.
TEST(HistoryStore, EveryReadingOutlastsAPostgresOutageLongerThanTheQueue) {
  const char* url = std::getenv("KALDORA_TEST_POSTGRES");
  ASSERT_TRUE(url) << "run through tests/history/with-postgres.sh (ctest does)";
  const std::string real(url);
  PostgresConnection(real).execute(kDropHistory);
  HistoryStore::open(real).reset();  // the schema
  Door door(portOf(real));
  const std::string behindDoor = withPort(real, door.port());
  const auto dir =
      std::filesystem::temp_directory_path() / ("kaldora-pg-spill-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  StoreOptions options;
  options.queueCapacity = 100;
  options.maxBatch = 64;
  options.retryDelay = milliseconds(20);
  options.spillPath = dir / "spill";
  options.onError = [](const std::string&) {};
  auto store = HistoryStore::open(behindDoor, options);
  // Two controllers polled every 4 s for an hour, each reading different.
  constexpr int kPolls = 900;
  for (int poll = 0; poll < kPolls; ++poll) {
    for (const char* controller : {"k1", "k2"}) {
      EXPECT_TRUE(store->record(reading(controller, 4 * poll, poll % 50)));
    }
    if (poll % 300 == 0) store->record({{"k1", 5, poll == 0, at(4 * poll)}});
  }
  EXPECT_FALSE(store->flush());
  EXPECT_EQ(store->stats().dropped, 0u);
  EXPECT_GT(store->stats().spilled, 1500u);
  door.open();
  // A try begun while the door was shut may still fail once.
  ASSERT_TRUE(store->flush() || store->flush());
  for (const char* controller : {"k1", "k2"}) {
    const auto raw = store->temperatures(controller, at(0), at(4 * kPolls), kPolls);
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(kPolls)) << controller;
    for (int poll = 0; poll < kPolls; ++poll) {
      EXPECT_EQ(raw[poll].time, at(4 * poll));
      EXPECT_EQ(raw[poll].outdoor, poll % 50);
    }
    // The buckets count each reading once: 18 cycles of 0..49 average 24.5.
    const auto hour = store->temperatures(controller, at(0), at(4 * kPolls), 1);
    ASSERT_EQ(hour.size(), 1u);
    EXPECT_DOUBLE_EQ(*hour[0].outdoor, 24.5);
  }
  const auto journal = store->journal({});
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].cleared, at(4 * 300));
  EXPECT_FALSE(std::filesystem::exists(options.spillPath));
  store.reset();
  std::filesystem::remove_all(dir);
}

TEST(HistoryStore, AFailedBatchIsReportedAndWrittenLaterAndAFullQueueDrops) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("kaldora-flaky-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  std::atomic<bool> failing = false;
  std::mutex errorsMutex;
  std::vector<std::string> errors;
  const auto lastError = [&] {
    std::lock_guard lock(errorsMutex);
    return errors.empty() ? std::string() : errors.back();
  };
  StoreOptions options;
  options.queueCapacity = 3;
  options.retryDelay = milliseconds(10);
  options.onError = [&](const std::string& text) {
    std::lock_guard lock(errorsMutex);
    errors.push_back(text);
  };
  {
    HistoryStore store(std::make_unique<Database>(std::make_unique<FlakyConnection>(path, failing)),
                       Database::open("sqlite:" + path.string()), options);
    failing = true;
    EXPECT_TRUE(store.record(reading("k1", 0, 1)));
    EXPECT_FALSE(store.flush());  // reported as failed, not as written
    EXPECT_NE(lastError().find("disk full"), std::string::npos);
    EXPECT_TRUE(store.temperatures("k1", at(0), at(10)).empty());
    failing = false;
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(store.temperatures("k1", at(0), at(10)).size(), 1u);
    EXPECT_GE(store.stats().failedBatches, 1u);
  }
  {
    options.batchInterval = seconds(30);  // the writer leaves the queue alone meanwhile
    HistoryStore store(Database::open("sqlite:" + path.string()),
                       Database::open("sqlite:" + path.string()), options);
    int accepted = 0;
    for (int s = 100; s < 110; ++s) accepted += store.record(reading("k1", s, s)) ? 1 : 0;
    store.record({{"k1", 5, true, at(100)}});  // an alarm is queued even now
    EXPECT_GE(accepted, 3);
    EXPECT_LT(accepted, 10);
    EXPECT_EQ(store.stats().dropped, static_cast<std::uint64_t>(10 - accepted));
    EXPECT_NE(lastError().find("queue is full"), std::string::npos);
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(store.journal({}).size(), 1u);
  }
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
}

}  // namespace
}  // namespace history
