/*
 * Takes apart the two kinds of name=value text a request carries, fields cut at '&' and cookies
 * cut at ';', by shortening a string_view from the front, item by item.
 */
#include "webapi/FormFields.h"

namespace server {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::map<std::string, std::string> formFields(std::string_view text) {
  std::map<std::string, std::string> fields;
  const auto decode = [](std::string_view part) {
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (part[i] == '+') {
        out += ' ';
      } else if (part[i] == '%' && i + 2 < part.size() && hexDigit(part[i + 1]) >= 0 &&
                 hexDigit(part[i + 2]) >= 0) {
        // %41 gives 4 * 16 + 1 = 65, the letter A; i then skips the two digits, which would
        // otherwise be copied out as well.
        out += static_cast<char>(hexDigit(part[i + 1]) * 16 + hexDigit(part[i + 2]));
        i += 2;
      } else {
        out += part[i];
      }
    }
    return out;
  };
  while (!text.empty()) {
    const auto amp = text.find('&');
    const auto item = text.substr(0, amp);
    const auto eq = item.find('=');
    if (!item.empty()) {
      // Cut first, decoded after: a %26 or %3D inside a value becomes '&' or '=' without splitting
      // anything.
      fields[decode(item.substr(0, eq))] =
          eq == std::string_view::npos ? std::string() : decode(item.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return fields;
}

std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    auto item = header.substr(0, semi);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // The '=' must follow at once, so a cookie whose longer name merely begins with this one is
    // passed over.
    if (item.starts_with(name) && item.substr(name.size()).starts_with('=')) {
      return std::string(item.substr(name.size() + 1));
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

}  // namespace server
