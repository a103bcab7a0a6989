#include "history/PackedBuckets.h"
#include "history/PackedReadings.h"
#include "history/SqlConnection.h"

#include <gtest/gtest.h>

#include <limits>

namespace history {
namespace {

using namespace std::chrono;

constexpr Time kHour{milliseconds(1'800'000'000'000)};

StoredRow row(int second, int length, int outdoor) {
  StoredRow r;
  r.reading.controller = "k1";
  r.reading.time = kHour + seconds(second);
  r.end = r.reading.time + seconds(length);
  r.reading.outdoor = outdoor;
  r.reading.flow = {70, 40, std::nullopt, 55, 50, 30};
  r.reading.outputs = 0x10001;
  r.reading.alarmWord = 0;
  r.reading.boilerSet = 75;
  r.reading.circuitSet = {18, 60, std::nullopt, 50, 35};
  return r;
}

void expectSame(const std::vector<StoredRow>& a, const std::vector<StoredRow>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].reading.controller, b[i].reading.controller) << i;
    EXPECT_EQ(a[i].reading.time, b[i].reading.time) << i;
    EXPECT_EQ(a[i].end, b[i].end) << i;
    EXPECT_TRUE(a[i].reading.sameValues(b[i].reading)) << i;
  }
}

std::vector<StoredRow> many() {
  std::vector<StoredRow> rows;
  for (int s = 0; s < 3600; s += 4) rows.push_back(row(s, s % 3 ? 0 : 8, (s / 60) % 40 - 20));
  return rows;
}

std::vector<StoredRow> extremes() {
  auto low = row(0, 0, std::numeric_limits<int>::min());
  low.reading.flow.fill(std::numeric_limits<int>::max());
  low.reading.outputs = std::numeric_limits<std::uint32_t>::max();
  low.reading.alarmWord = std::numeric_limits<std::uint32_t>::max();
  low.reading.sensorFaults = 255;
  auto high = row(1, 0, std::numeric_limits<int>::max());  // the widest step up, then down
  high.reading.flow.fill(std::numeric_limits<int>::min());
  auto missing = row(2, 0, 0);  // every value missing, then every one back
  missing.reading.outdoor = std::nullopt;
  missing.reading.flow.fill(std::nullopt);
  missing.reading.boilerSet = std::nullopt;
  missing.reading.circuitSet.fill(std::nullopt);
  // Times far apart and before 1970; a row whose end is before its start is kept as it is.
  auto early = row(0, 0, 5);
  early.reading.time = Time(milliseconds(-86'400'000));
  early.end = early.reading.time - seconds(1);
  auto late = row(0, 0, 6);
  late.reading.time = Time(milliseconds(std::numeric_limits<long long>::max() / 2));
  late.end = late.reading.time + hours(24 * 365);
  return {low, high, missing, row(3, 10, 1), early, late};
}

TEST(PackedReadings, RowsComeBackAsPacked) {
  const struct {
    const char* name;
    std::vector<StoredRow> rows;
  } cases[] = {
      {"none", {}},
      {"one", {row(0, 4, -7)}},
      {"an hour of polls", many()},
      {"missing values and extremes", extremes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSame(unpackRows(packRows(c.rows), "k1"), c.rows);
  }
  // A poll's worth of small changes costs a few bytes a row, not a table row's two hundred.
  EXPECT_LT(packRows(many()).size(), 900u * 24);
}

TEST(PackedReadings, ADamagedBlockThrowsAndIsNotReadPastItsEnd) {
  const std::string good = packRows({row(0, 4, -7), row(4, 0, 3)});
  std::vector<std::pair<const char*, std::string>> bad{
      {"empty", ""},
      {"another version", "\x02" + good.substr(1)},
      {"more rows than bytes", "\x01\x7f" + good.substr(2)},
      {"bytes after the last row", good + '\0'},
      {"a number of eleven bytes", std::string("\x01\x01") + std::string(10, '\xff') + '\x01'},
      {"a missing value that does not exist",
       std::string("\x01\x01\x00\x00\x80\x40") + std::string(3, '\0')},
      {"a value out of its range", std::string("\x01\x01\x00\x00\x00", 5) +
                                       std::string("\x80\x80\x80\x80\x20", 5) +
                                       std::string(15, '\0')},
  };
  // Cut anywhere, it never reads past its end.
  for (std::size_t n = 0; n < good.size(); ++n) bad.emplace_back("cut short", good.substr(0, n));
  for (const auto& [name, block] : bad) {
    SCOPED_TRACE(name);
    // A copy of its own, so that ASan sees a read past its end.
    const std::unique_ptr<char[]> copy(new char[block.size()]);
    std::copy(block.begin(), block.end(), copy.get());
    EXPECT_THROW(unpackRows(std::string_view(copy.get(), block.size()), "k1"), DatabaseError);
  }
}

BucketSums bucket(int minute, long long sum, long long count) {
  BucketSums b;
  b.start = kHour + minutes(minute);
  b.sums.fill(sum);
  b.counts.fill(count);
  b.counts[3] = 0;  // a temperature without a value
  return b;
}

TEST(PackedBuckets, BucketsComeBackAsPacked) {
  std::vector<BucketSums> day;
  for (int m = 0; m < 24 * 60; m += 5) day.push_back(bucket(m, (m / 60) * 75 - 300, 75));
  const long long big = std::numeric_limits<long long>::max();
  const struct {
    const char* name;
    std::vector<BucketSums> buckets;
  } cases[] = {
      {"none", {}},
      {"one", {bucket(0, -1, 1)}},
      {"a day of 5-minute buckets", day},
      {"extremes", {bucket(0, big, big), bucket(1, -big - 1, 0), bucket(-100'000, 0, 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto back = unpackBuckets(packBuckets(c.buckets));
    ASSERT_EQ(back.size(), c.buckets.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i].start, c.buckets[i].start) << i;
      EXPECT_EQ(back[i].sums, c.buckets[i].sums) << i;
      EXPECT_EQ(back[i].counts, c.buckets[i].counts) << i;
    }
  }
}

TEST(PackedBuckets, ADamagedBlockThrowsAndIsNotReadPastItsEnd) {
  const std::string good = packBuckets({bucket(0, 10, 2), bucket(5, 20, 2)});
  // One bucket at 0: its first sum 0, its first count -1, the rest 0.
  const std::string negative = std::string("\x01\x01\x00\x00\x01", 5) + std::string(12, '\0');
  std::vector<std::pair<const char*, std::string>> bad{
      {"another version", "\x02" + good.substr(1)},
      {"more buckets than bytes", "\x01\x7f" + good.substr(2)},
      {"bytes after the last bucket", good + '\0'},
      {"a count below zero", negative},
  };
  for (std::size_t n = 0; n < good.size(); ++n) bad.emplace_back("cut short", good.substr(0, n));
  for (const auto& [name, block] : bad) {
    SCOPED_TRACE(name);
    const std::unique_ptr<char[]> copy(new char[block.size()]);
    std::copy(block.begin(), block.end(), copy.get());
    EXPECT_THROW(unpackBuckets(std::string_view(copy.get(), block.size())), DatabaseError);
  }
}

}  // namespace
}  // namespace history
