#pragma once
// An image holding an ordered list of drawings; state i shows item i.
#include <string>
#include <vector>

#include "kit/Control.h"

namespace kit {

class StatePicture : public Control {
 public:
  StatePicture(std::string name, Control* parent)
      : Control(ControlKind::StatePicture, std::move(name), parent) {}

  // Drawing base names, in item order; repeats allowed.
  const std::vector<std::string>& items() const { return items_; }
  void setItems(std::vector<std::string> items);
  int itemIndex() const { return itemIndex_; }
  // Raises EListError for an index outside the list.
  void setItemIndex(int index);
  // The base name of the drawing shown, or empty.
  std::string currentDrawing() const;

 private:
  std::vector<std::string> items_;
  int itemIndex_ = 0;
};

}  // namespace kit
