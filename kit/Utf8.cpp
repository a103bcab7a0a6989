/*
 * Reads and writes UTF-8 by code point. The reading functions step through the bytes with
 * sequenceLength, which both checks and decodes one sequence. When it returns 0, isValid gives up,
 * while the others move on by a single byte and count it as one character, so they make progress
 * on malformed input and agree on positions.
 */
#include "kit/Utf8.h"

namespace kit::utf8 {
namespace {

// Length of the well-formed sequence at s[i], or 0 when it is malformed.
std::size_t sequenceLength(std::string_view s, std::size_t i, char32_t* out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length; a lower result is an overlong form, such as C0
  // 80 for zero.
  char32_t min = 0;
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    // A continuation byte in first place, or a byte from F8 up, starts no sequence.
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // On any failure *out stays unset, so callers must test the length before using it.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

// Byte offset of code point n (or s.size()).
std::size_t offsetOf(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (n > 0 && i < s.size()) {
    char32_t cp;
    const std::size_t len = sequenceLength(s, i, &cp);
    i += len == 0 ? 1 : len;
    --n;
  }
  // Never exceeds s.size(), which keeps the substr calls below from throwing when n is too large.
  return i;
}

}  // namespace

bool isValid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t len = sequenceLength(s, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::size_t length(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    char32_t cp;
    const std::size_t len = sequenceLength(s, i, &cp);
    i += len == 0 ? 1 : len;
  }
  return count;
}

std::string left(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, offsetOf(s, n)));
}

std::string dropFront(std::string_view s, std::size_t n) {
  return std::string(s.substr(offsetOf(s, n)));
}

std::string mid(std::string_view s, std::size_t from, std::size_t count) {
  const std::size_t begin = offsetOf(s, from);
  // Counts on from begin, so the front is not scanned twice and from + count is never computed,
  // which could overflow.
  const std::size_t end = begin + offsetOf(s.substr(begin), count);
  return std::string(s.substr(begin, end - begin));
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // Enough room in every case, as each code point takes at least one byte.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t len = sequenceLength(s, i, &cp);
    if (len == 0) {
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

// Does not check its argument: it expects a code point up to U+10FFFF that is not a surrogate. For
// example U+00E9 gives C3 A9.
std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) out += encode(c);
  return out;
}

}  // namespace kit::utf8
