#pragma once
// The model keeps text as UTF-8; where the console counts or cuts
// "characters" it means Unicode code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace kit::utf8 {

// Well-formed UTF-8 as the standard has it: no overlong form, no surrogate,
// nothing above U+10FFFF (glibc's iconv lets those through, and the readers
// below would then take such text apart byte by byte).
bool isValid(std::string_view s);

// Code points in s; a malformed byte counts as one.
std::size_t length(std::string_view s);

// The first n code points of s.
std::string left(std::string_view s, std::size_t n);

// s without its first n code points.
std::string dropFront(std::string_view s, std::size_t n);

// Code points [from, from + count) of s.
std::string mid(std::string_view s, std::size_t from, std::size_t count);

// Decodes s into code points; a malformed sequence gives U+FFFD per byte.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
std::string encode(char32_t c);

}  // namespace kit::utf8
