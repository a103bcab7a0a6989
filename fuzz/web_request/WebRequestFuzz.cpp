// The web API's parsers of what a browser sends. A query string or form body gives fields that,
// written again with every byte escaped, read back the same; a Cookie header gives a value
// that is part of it. The input's first line is also tried as a Cookie header, its rest as
// the cookie's name.
#include "webapi/FormFields.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

void checkCookie(std::string_view header, std::string_view name) {
  const std::string value = server::cookieValue(header, name);
  if (!value.empty() && header.find(value) == std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto fields = server::formFields(text);
  std::string again;
  for (const auto& [name, value] : fields) {
    if (name.size() + value.size() > size) std::abort();
    if (!again.empty()) again += '&';
    again += escaped(name) + "=" + escaped(value);
  }
  if (server::formFields(again) != fields) std::abort();

  checkCookie(text, "kaldora_web");
  checkCookie(text, "kaldora_login");
  const auto cut = text.find('\n');
  if (cut != std::string_view::npos) checkCookie(text.substr(0, cut), text.substr(cut + 1));
  return 0;
}
