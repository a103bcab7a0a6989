/*
 * Cuts an edit's text to its length limit before the base class stores it.
 */
#include "kit/Edit.h"

#include "kit/Utf8.h"

namespace kit {

Edit::Edit(std::string name, Control* parent)
    : TextControl(ControlKind::Edit, std::move(name), parent) {
  setBounds(0, 0, 100, 22);
}

void Edit::setMaxLength(std::size_t maxLength) {
  maxLength_ = maxLength;
  // Applies a lower limit to the present text at once; raising it later does not bring cut
  // characters back.
  setText(text_);
}

void Edit::setPassword(bool password) {
  password_ = password;
  changed();
}

void Edit::setText(const std::string& text) {
  TextControl::setText(maxLength_ > 0 ? utf8::left(text, maxLength_) : text);
}

}  // namespace kit
