/*
 * Converts circuit names between UTF-8 display text and the controller's coded characters. Both
 * directions walk the text with nextCodePoint, which advances the position itself, and build the
 * result from appendUtf8 and single ASCII bytes. Encoding refuses what the code table lacks, while
 * decoding drops codes it does not know; both throw for broken UTF-8.
 */
#include "controller/CodedName.h"

#include <stdexcept>

namespace controller {
namespace {

constexpr std::size_t kMaxNameLength = 16;
constexpr char32_t kFirstCode = 0x0400;  // code c is the character U+0400 + c
constexpr unsigned kBlankCode = 49;
constexpr unsigned kFirstDigitCode = 50;

// Appends the UTF-8 form of a code point from U+0000..U+07FF.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    // U+0410 becomes the bytes 0xD0 0x90.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence; throws for a broken one.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
  // Testing the length here keeps the loop below inside the text; the caller must pass a position
  // before its end.
  if (length == 0 || pos + length > text.size()) {
    throw std::invalid_argument("circuit name is not UTF-8 text");
  }
  // The shift leaves the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for three,
  // 0x07 for four.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto trail = static_cast<unsigned char>(text[pos + i]);
    if ((trail & 0xC0) != 0x80) throw std::invalid_argument("circuit name is not UTF-8 text");
    cp = (cp << 6) | (trail & 0x3F);
  }
  pos += length;
  return cp;
}

}  // namespace

std::string encodeName(std::string_view displayName) {
  const auto refuse = [] {
    throw std::invalid_argument("circuit name may hold only Cyrillic letters, digits and blanks");
  };
  std::string out;
  std::size_t count = 0;
  // Counts characters, not bytes, as a Cyrillic letter takes two bytes.
  for (std::size_t pos = 0; pos < displayName.size(); ++count) {
    char32_t cp = nextCodePoint(displayName, pos);
    if (cp > 0x07FF) refuse();
    // The range ends before U+0451, so that letter is refused below.
    if (cp >= 0x0430 && cp <= 0x044F) cp -= 0x20;  // small letter -> capital
    if (cp >= 0x0410 && cp <= 0x042F) {
      appendUtf8(out, cp);  // codes 16..47
    } else if (cp == U' ') {
      out += static_cast<char>(kBlankCode);
    } else if (cp >= U'0' && cp <= U'9') {
      // Digit 1 is code 51, which travels as the character "3".
      out += static_cast<char>(kFirstDigitCode + (cp - U'0'));
    } else {
      refuse();
    }
  }
  if (count > kMaxNameLength) {
    throw std::invalid_argument("circuit name is longer than 16 characters");
  }
  return out;
}

std::string unsetName() {
  std::string out;
  for (std::size_t i = 0; i < kMaxNameLength; ++i) appendUtf8(out, kFirstCode + 16);
  return out;
}

std::string decodeName(std::string_view coded) {
  std::string out;
  for (std::size_t pos = 0; pos < coded.size();) {
    const unsigned c = nextCodePoint(coded, pos) & 0xFF;
    if (c < kBlankCode) {
      appendUtf8(out, kFirstCode + c);
    } else if (c == kBlankCode) {
      out += ' ';
    } else if (c < kFirstDigitCode + 10) {
      out += static_cast<char>('0' + (c - kFirstDigitCode));
    }
  }
  // A name of sixteen letters U+0410 cannot be told from an unset one and also comes back empty.
  return out == unsetName() ? std::string() : out;
}

}  // namespace controller
