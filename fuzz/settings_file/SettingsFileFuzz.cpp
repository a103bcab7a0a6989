// The settings file's bytes: a byte-order mark or none, UTF-8, UTF-16 or Windows-1251. Either
// lines of UTF-8 without line breaks come out, or EConvertError for an undefined cp1251 byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kit/Errors.h"
#include "kit/TextLines.h"
#include "kit/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const kit::TextFileContents contents =
        kit::decodeTextFile(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const std::string& line : contents.lines) {
      if (!kit::utf8::isValid(line) || line.find_first_of("\r\n") != std::string::npos) {
        std::abort();
      }
    }
  } catch (const kit::EConvertError&) {
    // a Windows-1251 byte the code page leaves undefined
  }
  return 0;
}
