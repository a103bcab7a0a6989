#pragma once
#include <map>
#include <string>
#include <string_view>

namespace server {

// The fields of an application/x-www-form-urlencoded body or a query string: '+' is a blank,
// %XX a byte (a '%' not followed by two hex digits stays as it is), a name given twice keeps
// its last value, a field without '=' has an empty value.
std::map<std::string, std::string> formFields(std::string_view text);

// The value of the cookie `name` in a Cookie header, "" when it is not there.
std::string cookieValue(std::string_view header, std::string_view name);

}  // namespace server
