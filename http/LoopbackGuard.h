#pragma once
#include "http/Http.h"

#include <optional>
#include <string>
#include <string_view>

namespace server {

// Logins may be Cyrillic, so paths arrive percent-encoded. Throws std::invalid_argument for
// a broken escape.
std::string percentDecoded(std::string_view text);

// The simulator's endpoints listen on loopback only, yet a web page open in the operator's
// browser can send requests there (its own Origin, any Host through DNS rebinding, a form's
// content type without a preflight): the refusal for such a request, or nothing.
std::optional<Response> refusedOrigin(const Request& request);

}  // namespace server
