/*
 * Turns a circuit's display name into coded text: letters become Cyrillic capitals, a blank and
 * the digits become the characters '1' to ';'. encodeName takes one code point at a time from
 * nextCodePoint, maps it and appends the result; a character outside this alphabet throws.
 * unsetName gives the fixed text used for a circuit without a name.
 */
#include "sim/CodedName.h"

#include <stdexcept>

namespace sim {
namespace {

constexpr std::size_t kMaxNameLength = 16;

// Appends the UTF-8 form of a code point from U+0000..U+07FF.
void appendUtf8(std::string& out, char32_t cp) {
  // One byte below 0x80, otherwise two: U+0410 gives 0xC0 | 0x10 = 0xD0, then 0x80 | 0x10 = 0x90.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence of at most two bytes, enough for ASCII and Cyrillic.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The bytes 0xD0 0xB0 give (0x10 << 6) | 0x30 = U+0430. A lead byte that ends the text fails the
  // length test and throws.
  if ((lead & 0xE0) == 0xC0 && pos + 1 < text.size()) {
    const auto trail = static_cast<unsigned char>(text[pos + 1]);
    if ((trail & 0xC0) == 0x80) {
      pos += 2;
      return static_cast<char32_t>(((lead & 0x1F) << 6) | (trail & 0x3F));
    }
  }
  throw std::invalid_argument("circuit name may hold only Cyrillic letters, digits and blanks");
}

}  // namespace

std::string encodeName(std::string_view displayName) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < displayName.size(); ++count) {
    char32_t cp = nextCodePoint(displayName, pos);
    if (cp >= 0x0430 && cp <= 0x044F) cp -= 0x20;  // small letter -> capital
    if (cp >= 0x0410 && cp <= 0x042F) {
      appendUtf8(out, cp);  // U+0400 + code, codes 16..47
    } else if (cp == U' ') {
      out += '1';
    } else if (cp >= U'0' && cp <= U'9') {
      // '0' becomes '2' and '9' becomes ';', since '1' is taken by the blank.
      out += static_cast<char>('2' + (cp - U'0'));
    } else {
      throw std::invalid_argument("circuit name may hold only Cyrillic letters, digits and blanks");
    }
  }
  // Counts characters, not bytes: sixteen letters take 32 bytes.
  if (count > kMaxNameLength) {
    throw std::invalid_argument("circuit name is longer than 16 characters");
  }
  return out;
}

std::string unsetName() {
  std::string out;
  for (std::size_t i = 0; i < kMaxNameLength; ++i) appendUtf8(out, 0x0410);
  return out;
}

}  // namespace sim
