/*
 * Keeps the page list and the selected index of a tab control. A user's pick passes through
 * selectByUser, which then relies on setTabIndex to store the index and fire onChange.
 */
#include "kit/TabControl.h"

#include "kit/Application.h"

namespace kit {

void TabPage::setCaption(std::string caption) {
  caption_ = std::move(caption);
  changed();
}

void TabPage::setTabWidth(int width) {
  tabWidth_ = width;
  changed();
}

TabPage& TabControl::addPage(std::string name) {
  TabPage& page = add<TabPage>(std::move(name));
  pages_.push_back(&page);
  changed();
  return page;
}

void TabControl::setTabHeight(int height) {
  tabHeight_ = height;
  changed();
}

void TabControl::setTabIndex(int index) {
  // An index out of range is ignored silently, not raised as an error.
  if (index == tabIndex_ || index < 0 || static_cast<std::size_t>(index) >= pages_.size()) return;
  tabIndex_ = index;
  changed();
  if (onChange) onChange();
}

void TabControl::selectByUser(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= pages_.size()) return;
  // Only this path checks enabled(); setTabIndex can select a disabled page.
  if (!pages_[static_cast<std::size_t>(index)]->enabled()) return;
  runHandler([&] { setTabIndex(index); });
}

}  // namespace kit
