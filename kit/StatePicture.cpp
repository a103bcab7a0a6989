/*
 * Switches between drawings by index, calling changed() after a new list or a different index.
 */
#include "kit/StatePicture.h"

#include "kit/Errors.h"

namespace kit {

void StatePicture::setItems(std::vector<std::string> items) {
  items_ = std::move(items);
  itemIndex_ = 0;
  changed();
}

void StatePicture::setItemIndex(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) {
    throw listIndexError(index);
  }
  if (itemIndex_ == index) return;
  itemIndex_ = index;
  changed();
}

std::string StatePicture::currentDrawing() const {
  // After setItems with an empty list the index is 0 but names no item, so this test is needed.
  if (itemIndex_ < 0 || static_cast<std::size_t>(itemIndex_) >= items_.size()) return {};
  return items_[static_cast<std::size_t>(itemIndex_)];
}

}  // namespace kit
