// An LwM2M server's answer to a read, as the gateway takes it: anything but a successful read
// is refused, and what is taken makes a reply in the console's layout, 11 + 4N lines, whose
// flag word can be read and set.
#include "lwm2m/ReadReply.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto content = lwm2m::readContent(200, body);
  if (!content) return 0;
  const int word = lwm2m::flagWord(*content);
  lwm2m::setFlagWord(*content, word & ~0xC0);
  const std::string text = lwm2m::replyText(*content);
  const auto resources = (*content)["content"]["resources"].size();
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  // An empty list stands on one line.
  if (resources > 0 && lines != 11 + 4 * resources) std::abort();
  if (resources == 0 && lines != 10) std::abort();
  return 0;
}
