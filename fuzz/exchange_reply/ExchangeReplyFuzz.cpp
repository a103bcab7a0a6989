// A controller reply as the console reads it: cut into lines by the memo's rule, then every value
// reader on every line. A reader either gives a value or raises EConvertError; texts it gives are
// UTF-8 again, since they go to labels. Inputs stop at 2 KB (flags): the longest reply is
// about 1.1 KB, and a longer text only adds lines read the same way, each at the price of the
// readers' exceptions.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kit/Errors.h"
#include "kit/TextLines.h"
#include "kit/Utf8.h"
#include "link/ExchangeFormat.h"

namespace {

namespace ex = serverlink::exchange;

void mustBeText(const std::string& text) {
  if (!kit::utf8::isValid(text)) std::abort();
}

void readEveryWay(const std::string& line) {
  mustBeText(ex::valueText(line));
  mustBeText(ex::readQuoted(line));
  mustBeText(ex::decodeName(line));
  ex::readBoolean(line);
  try {
    const std::int32_t value = ex::readInteger(line);
    if (ex::readByte(line) != static_cast<std::uint8_t>(value & 0xFF)) std::abort();
    const int celsius = ex::temperatureFromByte(ex::readByte(line));
    if (celsius < -127 || celsius > 127) std::abort();
  } catch (const kit::EConvertError&) {
    // not an integer: the reader's one failure
  }
  try {
    mustBeText(ex::decodeOutdoorTemperature(ex::valueText(line)).text);
  } catch (const kit::EConvertError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The memo holds UTF-8 only: the transport's JSON parser refuses anything else.
  if (!kit::utf8::isValid(text)) return 0;
  for (const std::string& line : kit::splitMemoText(text)) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    readEveryWay(line);
  }
  return 0;
}
