#pragma once
#include <string>
#include <string_view>

namespace sim {

// Circuit names travel as strings whose characters carry the controller's name codes in
// their low 8 bits: code c in 16..48 is the character U+0400 + c (U+0410 "А" is 16), a
// blank is "1" (49) and digit d is the character with code 50 + d ("2".. ";"). Those are
// all characters JSON leaves unescaped, so a name always fits on its one reply line.
//
// encodeName takes a display name in UTF-8 (Cyrillic letters, digits, blanks; small letters
// are sent as capitals because the code table has no room for them) and throws
// std::invalid_argument for anything it cannot carry or for more than 16 characters.
std::string encodeName(std::string_view displayName);

// What the controller sends for a name that was never set: sixteen code-16 characters.
std::string unsetName();

}  // namespace sim
