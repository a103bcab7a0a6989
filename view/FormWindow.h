#pragma once
// A top-level window that shows one kit form: its widgets are built from the
// form's control tree, kept in step with it, and forward the operator's
// actions to it. The form must outlive the window.
#include <QWidget>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kit/Form.h"

namespace kaldora::view {

class ControlBinding;

class FormWindow : public QWidget {
 public:
  // Builds the widgets of every control the form holds now; controls added
  // later are not shown.
  explicit FormWindow(kit::Form& form);
  ~FormWindow() override;

  kit::Form& form() const { return form_; }
  // The widget showing a control of this form, or nullptr.
  QWidget* widgetOf(const kit::Control& control) const;
  QWidget* widgetOf(const std::string& name) const;

  // When the main window closes, the program ends.
  void setMainWindow(bool main) { main_ = main; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Binding;
  friend class Binding;

  void build(ControlBinding& parent);
  // Caption, size, border, stay-on-top and shown state from the form.
  void applyWindowState();

  kit::Form& form_;
  std::unique_ptr<ControlBinding> root_;
  std::vector<std::unique_ptr<ControlBinding>> bindings_;  // creation order
  std::unordered_map<const kit::Control*, ControlBinding*> byControl_;
  bool main_ = false;
  bool placed_ = false;  // centred on its first showing
};

}  // namespace kaldora::view
