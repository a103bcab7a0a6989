#pragma once
// The tab control: a QTabWidget with its tabs at the bottom, each tab as wide
// as its page asks, and pages whose disabled tabs cannot be chosen.
#include "view/ControlBinding.h"

class QTabWidget;

namespace kit {
class TabControl;
class TabPage;
}  // namespace kit

namespace kaldora::view {

class TabControlBinding : public ControlBinding {
 public:
  TabControlBinding(kit::TabControl& tabs, QWidget& parent);

  // Pages become tabs; anything else is not a child of a tab control.
  std::unique_ptr<ControlBinding> bindChild(kit::Control& child) override;

 protected:
  void applyState() override;

 private:
  kit::TabControl& tabs_;
  QTabWidget& widget_;
};

class TabPageBinding : public ControlBinding {
 public:
  TabPageBinding(kit::TabPage& page, kit::TabControl& tabs, QTabWidget& tabWidget, int index);

 protected:
  // The tab widget places and shows the page; the binding sets its tab.
  void applyPlacement() override;

 private:
  kit::TabPage& page_;
  kit::TabControl& tabs_;
  QTabWidget& tabWidget_;
  int index_;
};

}  // namespace kaldora::view
