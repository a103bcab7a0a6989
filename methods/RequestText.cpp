/*
 * Splits a request text at its two slashes, reads the last two parts as numbers and has the
 * simulator's object rules check them, so the caller gets either a complete result or
 * std::invalid_argument.
 */
#include "methods/RequestText.h"

#include "http/ShownText.h"
#include "sim/Objects.h"

#include <algorithm>
#include <charconv>

namespace server {
namespace {

bool parseDecimal(std::string_view digits, int& value) {
  // Nine digits at most, 999999999, always fit an int, so the conversion below cannot overflow;
  // signs and spaces are refused, leading zeros pass.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return true;
}

}  // namespace

RequestText parseRequestText(std::string_view text) {
  const auto first = text.find('/');
  const auto second = first == std::string_view::npos ? first : text.find('/', first + 1);
  RequestText parsed;
  // The order matters: the slash test comes first because the later offsets need both positions.
  // "ab/26245/0" gives first 2 and second 8, hence object 26245, instance 0.
  const bool shaped = second != std::string_view::npos && first > 0 &&
                      text.find('/', second + 1) == std::string_view::npos &&
                      parseDecimal(text.substr(first + 1, second - first - 1), parsed.object) &&
                      parseDecimal(text.substr(second + 1), parsed.instance);
  if (!shaped) {
    throw std::invalid_argument(
        "request text must be LOGIN/OBJECT/INSTANCE with a decimal object and instance, got " +
        quotedText(text));
  }
  parsed.login = std::string(text.substr(0, first));
  try {
    // Rethrown below so that callers meet one exception type.
    sim::checkAddress(parsed.object, parsed.instance);
  } catch (const sim::ObjectError& e) {
    throw std::invalid_argument("request text " + quotedText(text) + ": " + e.what());
  }
  return parsed;
}

}  // namespace server
