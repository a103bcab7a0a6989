#pragma once
#include <string>
#include <string_view>

namespace controller {

// Circuit names travel as strings whose characters carry the controller's name codes in
// their low 8 bits: code c in 16..48 is the character U+0400 + c (U+0410 "А" is 16), a
// blank is "1" (49) and digit d is the character with code 50 + d ("2".. ";"). Those are
// all characters JSON leaves unescaped, so a name always fits on its one reply line.

// Takes a display name in UTF-8 (Cyrillic letters, digits, blanks; small letters are sent as
// capitals because the code table has no room for them) and throws std::invalid_argument for
// anything it cannot carry or for more than 16 characters.
std::string encodeName(std::string_view displayName);

// What the controller sends for a name that was never set: sixteen code-16 characters.
std::string unsetName();

// The display text of a coded name (UTF-8 in, UTF-8 out), as the console shows it: codes below
// 49 are U+0400 + code, 49 a blank, 50..59 the digits, 60 and above are skipped; a name never
// set is the empty text. Throws std::invalid_argument for text that is not UTF-8.
std::string decodeName(std::string_view coded);

}  // namespace controller
