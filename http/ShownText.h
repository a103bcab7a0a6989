#pragma once
#include <string>
#include <string_view>

namespace server {

// What a client sent, made fit to quote in an error answer or a log line: at most maxChars
// code points, cut ones marked with "…[cut]", control characters (NUL among them, which
// would end a C string) shown as \xNN. Never longer than a few times maxChars bytes, nor
// than maxBytes before the mark.
std::string shownText(std::string_view text, std::size_t maxChars = 256,
                      std::size_t maxBytes = std::string::npos);

// The same, in single quotes, for error texts; short, since a login or request text is.
std::string quotedText(std::string_view text, std::size_t maxChars = 64);

}  // namespace server
