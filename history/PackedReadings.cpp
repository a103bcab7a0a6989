#include "history/PackedReadings.h"

#include "history/SqlConnection.h"

#include <cstdint>
#include <limits>

namespace history {
namespace {

constexpr char kVersion = 1;
// Nullable values first: their missing ones are bits of the mask.
constexpr int kNullable = 13;  // outdoor, 6 flows, the boiler's set point, 5 circuits' set points
constexpr int kValues = kNullable + 3;  // and outputs, the alarm word, the sensor faults

std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

void put(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Wrapping difference and sum: a damaged block must not overflow a signed number.
std::int64_t minus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t plus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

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

[[noreturn]] void damaged(const std::string& why) {
  throw DatabaseError("a packed block of readings is damaged: " + why);
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool atEnd() const { return at_ == data_.size(); }
  std::size_t left() const { return data_.size() - at_; }
  char byte() {
    if (atEnd()) damaged("it ends within a row");
    return data_[at_++];
  }
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const auto b = static_cast<std::uint8_t>(byte());
      if (shift == 63 && b > 1) break;
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    damaged("a number is longer than 64 bits");
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

template <typename T>
T checked(std::int64_t v) {
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
    damaged("a value is out of its range");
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
    put(out, zigzag(minus(row.end.time_since_epoch().count(), t)));
    start = t;
    const auto values = valuesOf(row.reading);
    std::uint64_t missing = 0;
    for (int i = 0; i < kNullable; ++i) {
      if (!values[i]) missing |= 1ULL << i;
    }
    put(out, missing ^ mask);
    mask = missing;
    for (int i = 0; i < kValues; ++i) {
      if (!values[i]) continue;
      put(out, zigzag(minus(*values[i], last[i])));
      last[i] = *values[i];
    }
  }
  return out;
}

std::vector<StoredRow> unpackRows(std::string_view block, const std::string& controller) {
  Reader in(block);
  if (in.byte() != kVersion) damaged("it is not of a version this server reads");
  const std::uint64_t count = in.varint();
  // Each row takes six bytes at least: a bad count must not reserve the memory it names.
  if (count > in.left() / 6) damaged("it holds fewer rows than it says");
  std::vector<StoredRow> rows;
  rows.reserve(count);
  std::int64_t start = 0;
  std::uint64_t mask = 0;
  std::array<std::int64_t, kValues> last{};
  for (std::uint64_t n = 0; n < count; ++n) {
    StoredRow row;
    row.reading.controller = controller;
    start = plus(start, unzigzag(in.varint()));
    row.reading.time = Time(std::chrono::milliseconds(start));
    row.end = Time(std::chrono::milliseconds(plus(start, unzigzag(in.varint()))));
    mask ^= in.varint();
    if (mask >> kNullable) damaged("a row names values that do not exist");
    std::array<std::optional<std::int64_t>, kValues> values;
    for (int i = 0; i < kValues; ++i) {
      if (i < kNullable && (mask >> i & 1)) continue;
      last[i] = plus(last[i], unzigzag(in.varint()));
      values[i] = last[i];
    }
    const auto number = [&](int i) {
      return values[i] ? std::optional<int>(checked<int>(*values[i])) : std::nullopt;
    };
    int at = 0;
    Reading& r = row.reading;
    r.outdoor = number(at++);
    for (auto& f : r.flow) f = number(at++);
    r.boilerSet = number(at++);
    for (auto& s : r.circuitSet) s = number(at++);
    r.outputs = checked<std::uint32_t>(*values[at++]);
    r.alarmWord = checked<std::uint32_t>(*values[at++]);
    r.sensorFaults = checked<std::uint8_t>(*values[at++]);
    rows.push_back(std::move(row));
  }
  if (!in.atEnd()) damaged("it has bytes after its last row");
  return rows;
}

}  // namespace history
