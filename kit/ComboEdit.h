#pragma once
// An editable drop-down list; item index -1 means no selection.
#include <string>
#include <vector>

#include "kit/Control.h"

namespace kit {

class ComboEdit : public Control {
 public:
  ComboEdit(std::string name, Control* parent);

  const std::vector<std::string>& items() const { return items_; }
  void setItems(std::vector<std::string> items);
  int itemIndex() const { return itemIndex_; }
  // -1 clears the selection and the text; an index past the list raises
  // EListError.
  void setItemIndex(int index);
  const std::string& text() const { return text_; }
  // Typed text; selects the item it names, or none.
  void setText(const std::string& text);

  Handler onChange;

 private:
  std::vector<std::string> items_;
  int itemIndex_ = -1;
  std::string text_;
};

}  // namespace kit
