#pragma once
// The settings file may come from a Russian desktop whose ANSI code page is
// Windows-1251; the model keeps UTF-8. Conversions go through glibc's iconv.
#include <string>
#include <string_view>

namespace kit::codepage {

// Windows-1251 bytes as UTF-8; raises EConvertError for a byte the code page
// leaves undefined.
std::string fromCp1251(std::string_view bytes);

// UTF-8 text as Windows-1251 bytes; raises EConvertError for a character the
// code page cannot hold.
std::string toCp1251(std::string_view text);

}  // namespace kit::codepage
