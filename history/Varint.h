#pragma once
#include "history/SqlConnection.h"

#include <cstdint>
#include <string>
#include <string_view>

// Variable-length integers of the packed blocks: seven bits a byte, low first, the high bit
// set on all bytes but the last; signed numbers zigzagged first, so that small ones of either
// sign take one byte.
namespace history::varint {

inline std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

inline void put(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Wrapping difference and sum: a damaged block must not overflow a signed number.
inline std::int64_t minus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t plus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Reads a block, never past its end: what is damaged throws DatabaseError naming the block.
class Reader {
 public:
  Reader(std::string_view data, std::string what) : data_(data), what_(std::move(what)) {}
  bool atEnd() const { return at_ == data_.size(); }
  std::size_t left() const { return data_.size() - at_; }
  [[noreturn]] void damaged(const std::string& why) const {
    throw DatabaseError("a packed block of " + what_ + " is damaged: " + why);
  }
  char byte() {
    if (atEnd()) damaged("it ends within a row");
    return data_[at_++];
  }
  std::uint64_t next() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const auto b = static_cast<std::uint8_t>(byte());
      if (shift == 63 && b > 1) break;
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    damaged("a number is longer than 64 bits");
  }
  std::int64_t nextSigned() { return unzigzag(next()); }

 private:
  std::string_view data_;
  std::string what_;
  std::size_t at_ = 0;
};

}  // namespace history::varint
