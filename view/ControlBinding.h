#pragma once
// Keeps one Qt widget in step with one kit control and forwards the
// operator's mouse actions on it back to the control.
#include <QObject>
#include <memory>
#include <vector>

#include "kit/Control.h"

class QWidget;

namespace kaldora::view {

class ControlBinding : public QObject {
 public:
  // The widget is owned by its Qt parent; the binding must not outlive it,
  // nor the control.
  ControlBinding(kit::Control& control, QWidget& widget);
  ~ControlBinding() override;
  ControlBinding(const ControlBinding&) = delete;
  ControlBinding& operator=(const ControlBinding&) = delete;

  kit::Control& control() const { return control_; }
  QWidget& widget() const { return widget_; }
  const std::vector<ControlBinding*>& children() const { return children_; }

  // Creates the binding (and widget) of one of this control's children.
  virtual std::unique_ptr<ControlBinding> bindChild(kit::Control& child);
  void adoptChild(ControlBinding& child);

  // Brings the widget in line with the control.
  void apply();
  // The control has changed: applied now, or when the widget is next shown if it sits on a
  // page or panel that is hidden in a window on screen.
  void changed();
  // Places the children that are aligned inside this control.
  void layoutChildren();

 protected:
  // Kind-specific state; runs with the widget's signals blocked.
  virtual void applyState() {}
  // Place, size and visibility; tab pages get theirs from the tab widget.
  virtual void applyPlacement();
  // Plain pictures and texts take the whole mouse action themselves; input
  // widgets pass it on so they can focus and edit.
  virtual bool ownsMouse() const { return true; }
  // True while the widget is being set from the control: user-signal
  // forwarding must not re-enter the kit then.
  bool applying() const { return applying_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool handleMouse(QEvent& event);
  bool hiddenByAncestor() const;

  kit::Control& control_;
  QWidget& widget_;
  int observerId_ = 0;
  ControlBinding* parent_ = nullptr;
  std::vector<ControlBinding*> children_;
  bool applying_ = false;
  bool deferred_ = false;  // a change waits for the widget to be shown
  // What the widget was last given, so that an unchanged font, colour or enabled state is
  // not set again (each setting costs Qt a style and palette resolution).
  bool applied_ = false;
  kit::Font font_;
  kit::Color textColor_ = kit::kStyleColor;
  bool enabled_ = true;
  bool leftPressed_ = false;    // a left press started on the widget
  bool inDoubleClick_ = false;  // its release ends a double-click, not a click
  bool lastWasPress_ = false;   // the double-click event follows its own press
};

}  // namespace kaldora::view
