/*
 * Writes a row as its start, its length, a mask of missing values and the values present, mostly
 * as differences from earlier rows, and reads it back. valuesOf() fixes the order of the columns
 * and unpackRows() assigns the fields in that same order, so the two must change together, along
 * with the version byte. Both directions carry the same running state from row to row: the last
 * start, the last mask and the last value seen in a column.
 */
#include "history/PackedReadings.h"

#include "history/Varint.h"

#include <cstdint>
#include <limits>

namespace history {
namespace {

using varint::minus;
using varint::plus;
using varint::put;
using varint::zigzag;

constexpr char kVersion = 1;
// Nullable values first: their missing ones are bits of the mask.
constexpr int kNullable = 13;  // outdoor, 6 flows, the boiler's set point, 5 circuits' set points
// These three are present in every row and have no mask bit.
constexpr int kValues = kNullable + 3;  // and outputs, the alarm word, the sensor faults

// The row's values in the block's order; nullopt for a missing one.
std::array<std::optional<std::int64_t>, kValues> valuesOf(const Reading& r) {
  std::array<std::optional<std::int64_t>, kValues> v;
  std::size_t at = 0;
  v[at++] = r.outdoor;
  for (const auto& f : r.flow) v[at++] = f;
  v[at++] = r.boilerSet;
  for (const auto& s : r.circuitSet) v[at++] = s;
  v[at++] = r.outputs;
  v[at++] = r.alarmWord;
  v[at++] = r.sensorFaults;
  return v;
}

// The limits of int, std::uint32_t and std::uint8_t fit in a signed 64-bit value, so the
// comparison is exact; with a 64-bit unsigned T a negative v would pass.
template <typename T>
T checked(const varint::Reader& in, std::int64_t v) {
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
    in.damaged("a value is out of its range");
  }
  return static_cast<T>(v);
}

}  // namespace

std::string packRows(const std::vector<StoredRow>& rows) {
  std::string out;
  out.reserve(8 + rows.size() * 24);
  out.push_back(kVersion);
  put(out, rows.size());
  std::int64_t start = 0;
  std::uint64_t mask = 0;
  std::array<std::int64_t, kValues> last{};
  for (const auto& row : rows) {
    const std::int64_t t = row.reading.time.time_since_epoch().count();
    put(out, zigzag(minus(t, start)));
    // The end is kept as a distance from the row's own start, not from the last end.
    put(out, zigzag(minus(row.end.time_since_epoch().count(), t)));
    start = t;
    const auto values = valuesOf(row.reading);
    std::uint64_t missing = 0;
    for (int i = 0; i < kNullable; ++i) {
      if (!values[i]) missing |= 1ULL << i;
    }
    // XOR leaves the bits that changed, so an unchanged mask is written as 0: after 101, a mask of
    // 001 is written as 100, and unpackRows() gets 001 back from 101 ^ 100.
    put(out, missing ^ mask);
    mask = missing;
    for (int i = 0; i < kValues; ++i) {
      // A missing value leaves last[i] alone, so 50, missing, 52 is stored as 50 and 2.
      if (!values[i]) continue;
      put(out, zigzag(minus(*values[i], last[i])));
      last[i] = *values[i];
    }
  }
  return out;
}

std::vector<StoredRow> unpackRows(std::string_view block, const std::string& controller) {
  varint::Reader in(block, "readings");
  if (in.byte() != kVersion) in.damaged("it is not of a version this server reads");
  // The six below are the start, the length, the mask and the three values that cannot be missing,
  // a byte each.
  const std::uint64_t count = in.next();
  // Each row takes six bytes at least: a bad count must not reserve the memory it names.
  if (count > in.left() / 6) in.damaged("it holds fewer rows than it says");
  std::vector<StoredRow> rows;
  rows.reserve(count);
  std::int64_t start = 0;
  std::uint64_t mask = 0;
  std::array<std::int64_t, kValues> last{};
  for (std::uint64_t n = 0; n < count; ++n) {
    StoredRow row;
    row.reading.controller = controller;
    start = plus(start, in.nextSigned());
    row.reading.time = Time(std::chrono::milliseconds(start));
    row.end = Time(std::chrono::milliseconds(plus(start, in.nextSigned())));
    mask ^= in.next();
    if (mask >> kNullable) in.damaged("a row names values that do not exist");
    std::array<std::optional<std::int64_t>, kValues> values;
    for (int i = 0; i < kValues; ++i) {
      if (i < kNullable && (mask >> i & 1)) continue;
      last[i] = plus(last[i], in.nextSigned());
      values[i] = last[i];
    }
    const auto number = [&](int i) {
      return values[i] ? std::optional<int>(checked<int>(in, *values[i])) : std::nullopt;
    };
    int at = 0;
    Reading& r = row.reading;
    r.outdoor = number(at++);
    for (auto& f : r.flow) f = number(at++);
    r.boilerSet = number(at++);
    for (auto& s : r.circuitSet) s = number(at++);
    // The loop above skips only indexes below kNullable, so these last three have a value.
    r.outputs = checked<std::uint32_t>(in, *values[at++]);
    r.alarmWord = checked<std::uint32_t>(in, *values[at++]);
    r.sensorFaults = checked<std::uint8_t>(in, *values[at++]);
    rows.push_back(std::move(row));
  }
  if (!in.atEnd()) in.damaged("it has bytes after its last row");
  return rows;
}

}  // namespace history
