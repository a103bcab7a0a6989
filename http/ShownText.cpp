/*
 * Copies client text into a bounded, printable form, one code point at a time. Each step works out
 * the bytes it would add and stops before passing maxBytes.
 */
#include "http/ShownText.h"

#include <cstdio>

namespace server {

std::string shownText(std::string_view text, std::size_t maxChars, std::size_t maxBytes) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size() && chars < maxChars) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A UTF-8 sequence stays whole; a broken one is left for the JSON writer to replace.
    std::size_t length = 1;
    if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    // Size of the next piece in the output: four for an escape, so a newline becomes \x0A.
    const std::size_t shown = byte < 0x20 || byte == 0x7F ? 4 : std::min(length, text.size() - i);
    if (out.size() + shown > maxBytes) break;
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out.append(text.substr(i, length));
    }
    i += std::min(length, text.size() - i);
    ++chars;
  }
  // Text left over means a limit was hit. With maxBytes 5, two-byte letters stop after two of
  // them, at 4 bytes, and the mark comes on top.
  if (i < text.size()) out += "…[cut]";
  return out;
}

std::string quotedText(std::string_view text, std::size_t maxChars) {
  return "'" + shownText(text, maxChars) + "'";
}

}  // namespace server
