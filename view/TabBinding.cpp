#include "view/TabBinding.h"

#include <QProxyStyle>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <stdexcept>

#include "kit/Application.h"
#include "kit/TabControl.h"
#include "view/KitText.h"

namespace kaldora::view {
namespace {

// The platform's tabs keep little padding around their captions: Fusion's
// would clip "ОТОПЛЕНИЕ" in its 91-pixel tab.
class NarrowTabStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) return 4;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// Tabs sized by their pages, not by their captions (the disabled pages have
// blank captions of a fixed width).
class PageTabBar : public QTabBar {
 public:
  explicit PageTabBar(const kit::TabControl& tabs) : tabs_(tabs) {
    setExpanding(false);
    setElideMode(Qt::ElideNone);
    setUsesScrollButtons(false);
    setDrawBase(false);
    auto* style = new NarrowTabStyle;
    style->setParent(this);
    setStyle(style);
  }

 protected:
  QSize tabSizeHint(int index) const override {
    const auto& pages = tabs_.pages();
    const int width = index >= 0 && index < static_cast<int>(pages.size())
                          ? pages[static_cast<std::size_t>(index)]->tabWidth()
                          : QTabBar::tabSizeHint(index).width();
    return {width, tabs_.tabHeight()};
  }
  QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

 private:
  const kit::TabControl& tabs_;
};

class PageTabWidget : public QTabWidget {
 public:
  PageTabWidget(const kit::TabControl& tabs, QWidget& parent) : QTabWidget(&parent) {
    setTabBar(new PageTabBar(tabs));
    setTabPosition(QTabWidget::South);
    // No frame around the pages: a page gets the whole area above the tabs.
    setDocumentMode(true);
    tabBar()->setFocusPolicy(Qt::NoFocus);
  }
};

}  // namespace

TabControlBinding::TabControlBinding(kit::TabControl& tabs, QWidget& parent)
    : ControlBinding(tabs, *new PageTabWidget(tabs, parent)),
      tabs_(tabs),
      widget_(static_cast<QTabWidget&>(widget())) {
  QObject::connect(&widget_, &QTabWidget::currentChanged, this, [this](int index) {
    if (applying()) return;
    tabs_.selectByUser(index);
    // A refused choice (a disabled page) snaps back to the kit's page.
    apply();
  });
}

std::unique_ptr<ControlBinding> TabControlBinding::bindChild(kit::Control& child) {
  if (child.kind() != kit::ControlKind::TabPage) {
    throw std::logic_error("control " + child.name() + " inside tab control " + tabs_.name() +
                           " is not a page");
  }
  auto* page = new QWidget;
  const QSignalBlocker blocker(&widget_);
  const int index = widget_.addTab(page, QString());
  return std::make_unique<TabPageBinding>(static_cast<kit::TabPage&>(child), tabs_, widget_, index);
}

void TabControlBinding::applyState() {
  widget_.setCurrentIndex(tabs_.tabIndex());
  widget_.tabBar()->updateGeometry();
}

TabPageBinding::TabPageBinding(kit::TabPage& page, kit::TabControl& tabs, QTabWidget& tabWidget,
                               int index)
    : ControlBinding(page, *tabWidget.widget(index)),
      page_(page),
      tabs_(tabs),
      tabWidget_(tabWidget),
      index_(index) {}

void TabPageBinding::applyPlacement() {
  const QSignalBlocker blocker(&tabWidget_);
  // Setting the text also makes the tab bar measure its tabs again: only a change is set.
  const QString caption = toQString(page_.caption());
  if (tabWidget_.tabText(index_) != caption) tabWidget_.setTabText(index_, caption);
  if (tabWidget_.isTabEnabled(index_) != page_.enabled()) {
    tabWidget_.setTabEnabled(index_, page_.enabled());
  }
  if (tabWidget_.isTabVisible(index_) != page_.visible()) {
    tabWidget_.setTabVisible(index_, page_.visible());
  }
  // Hiding or disabling a tab may have moved Qt's current page.
  tabWidget_.setCurrentIndex(tabs_.tabIndex());
}

}  // namespace kaldora::view
