#pragma once
// Pages with tabs; disabled pages show their tab but cannot be chosen.
#include <string>
#include <vector>

#include "kit/SimpleControls.h"

namespace kit {

class TabPage : public Control {
 public:
  TabPage(std::string name, Control* parent)
      : Control(ControlKind::TabPage, std::move(name), parent) {}
  const std::string& caption() const { return caption_; }
  void setCaption(std::string caption);
  int tabWidth() const { return tabWidth_; }
  void setTabWidth(int width);

 private:
  std::string caption_;
  int tabWidth_ = 80;
};

class TabControl : public Control {
 public:
  TabControl(std::string name, Control* parent)
      : Control(ControlKind::TabControl, std::move(name), parent) {}

  TabPage& addPage(std::string name);
  const std::vector<TabPage*>& pages() const { return pages_; }
  int tabIndex() const { return tabIndex_; }
  int tabHeight() const { return tabHeight_; }
  void setTabHeight(int height);

  // Selects a page from code; fires onChange when the index changes.
  void setTabIndex(int index);
  // The operator picks a tab: ignored for a disabled page.
  void selectByUser(int index);

  Handler onChange;

 private:
  std::vector<TabPage*> pages_;
  int tabIndex_ = 0;
  int tabHeight_ = 30;
};

}  // namespace kit
