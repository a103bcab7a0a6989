#include "view/FormWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "kit/Application.h"
#include "view/ControlBinding.h"
#include "view/KitText.h"

namespace kaldora::view {

// The form's own binding: its placement is the window's.
class FormWindow::Binding : public ControlBinding {
 public:
  explicit Binding(FormWindow& window) : ControlBinding(window.form_, window), window_(window) {}

 protected:
  void applyPlacement() override { window_.applyWindowState(); }

 private:
  FormWindow& window_;
};

FormWindow::FormWindow(kit::Form& form) : QWidget(nullptr), form_(form) {
  root_ = std::make_unique<Binding>(*this);
  build(*root_);
  for (const auto& binding : bindings_) binding->apply();
  // Last, because it may show the window, which wants its contents ready.
  root_->apply();
  root_->layoutChildren();
  for (const auto& binding : bindings_) binding->layoutChildren();
}

FormWindow::~FormWindow() {
  // Children first: each binding unhooks itself from its control and widget,
  // which are still alive here.
  while (!bindings_.empty()) bindings_.pop_back();
  root_.reset();
}

void FormWindow::build(ControlBinding& parent) {
  for (const auto& child : parent.control().children()) {
    std::unique_ptr<ControlBinding> binding = parent.bindChild(*child);
    ControlBinding& ref = *binding;
    parent.adoptChild(ref);
    byControl_[child.get()] = &ref;
    bindings_.push_back(std::move(binding));
    build(ref);
  }
}

QWidget* FormWindow::widgetOf(const kit::Control& control) const {
  if (&control == &form_) return const_cast<FormWindow*>(this);
  const auto found = byControl_.find(&control);
  return found == byControl_.end() ? nullptr : &found->second->widget();
}

QWidget* FormWindow::widgetOf(const std::string& name) const {
  const kit::Control* control = form_.find(name);
  return control == nullptr ? nullptr : widgetOf(*control);
}

void FormWindow::applyWindowState() {
  setWindowTitle(toQString(form_.caption()));

  const kit::BorderStyle border = form_.borderStyle();
  const kit::BorderIcons icons = form_.borderIcons();
  Qt::WindowFlags flags = border == kit::BorderStyle::ToolWindow ? Qt::Tool : Qt::Window;
  // Only the title-bar buttons asked for; without a system menu, none.
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (icons.systemMenu) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons.minimize && border != kit::BorderStyle::ToolWindow)
      flags |= Qt::WindowMinimizeButtonHint;
    if (icons.maximize && border == kit::BorderStyle::Sizeable)
      flags |= Qt::WindowMaximizeButtonHint;
  }
  if (form_.stayOnTop()) flags |= Qt::WindowStaysOnTopHint;
  if (windowFlags() != flags) setWindowFlags(flags);  // hides the window; shown again below

  const QSize client(form_.width(), form_.height());
  if (border == kit::BorderStyle::Sizeable) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (size() != client) resize(client);
  } else if (minimumSize() != client || maximumSize() != client) {
    setFixedSize(client);
  }

  if (form_.visible() && !isVisible()) {
    if (!placed_) {
      if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
      }
      placed_ = true;
    }
    show();
    raise();
    activateWindow();
  } else if (!form_.visible() && isVisible()) {
    hide();
    if (main_) QCoreApplication::quit();
  }
}

void FormWindow::closeEvent(QCloseEvent* event) {
  // The kit decides: its close runs the form's handler and hides the form,
  // which hides this window through the observer.
  event->ignore();
  if (form_.visible()) kit::runHandler([this] { form_.close(); });
}

}  // namespace kaldora::view
