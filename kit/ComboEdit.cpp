/*
 * Keeps the item list, the selected index and the text of an editable drop-down in step, telling
 * observers before onChange.
 */
#include "kit/ComboEdit.h"

#include <algorithm>

#include "kit/Errors.h"

namespace kit {

ComboEdit::ComboEdit(std::string name, Control* parent)
    : Control(ControlKind::ComboEdit, std::move(name), parent) {
  setBounds(0, 0, 100, 22);
}

void ComboEdit::setItems(std::vector<std::string> items) {
  items_ = std::move(items);
  // The old index could point at another item now; the text stays and onChange does not run.
  itemIndex_ = -1;
  changed();
}

void ComboEdit::setItemIndex(int index) {
  if (index < -1 || index >= static_cast<int>(items_.size())) {
    throw listIndexError(index);
  }
  itemIndex_ = index;
  text_ = index < 0 ? std::string() : items_[static_cast<std::size_t>(index)];
  changed();
  if (onChange) onChange();
}

void ComboEdit::setText(const std::string& text) {
  text_ = text;
  // With duplicate items the first match is selected: "a" in {"b", "a", "a"} gives index 1.
  const auto found = std::find(items_.begin(), items_.end(), text);
  itemIndex_ = found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
  changed();
  if (onChange) onChange();
}

}  // namespace kit
