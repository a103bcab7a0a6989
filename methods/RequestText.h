#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace server {

// A request text "LOGIN/OBJECT/INSTANCE", checked: it names an instance the controller has.
struct RequestText {
  std::string login;
  int object = 0;
  int instance = 0;
};

// Throws std::invalid_argument with a clear text for anything else; such a text is never
// passed on to a controller.
RequestText parseRequestText(std::string_view text);

}  // namespace server
