#include "view/ControlBinding.h"

#include <QEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QWidget>

#include "view/BindingFactory.h"
#include "view/KitText.h"

namespace kaldora::view {

ControlBinding::ControlBinding(kit::Control& control, QWidget& widget)
    : control_(control), widget_(widget) {
  observerId_ = control_.addObserver([this](kit::Control&) { changed(); });
  widget_.installEventFilter(this);
}

ControlBinding::~ControlBinding() {
  control_.removeObserver(observerId_);
  widget_.removeEventFilter(this);
}

std::unique_ptr<ControlBinding> ControlBinding::bindChild(kit::Control& child) {
  return createBinding(child, widget_);
}

void ControlBinding::adoptChild(ControlBinding& child) {
  child.parent_ = this;
  children_.push_back(&child);
}

namespace {

bool sameFont(const kit::Font& a, const kit::Font& b) {
  return a.family == b.family && a.size == b.size && a.weight == b.weight && a.italic == b.italic;
}

// Setting a geometry a widget already has still queues move and resize work in Qt.
void place(QWidget& widget, const QRect& geometry) {
  if (widget.geometry() != geometry) widget.setGeometry(geometry);
}

}  // namespace

void ControlBinding::changed() {
  if (hiddenByAncestor()) {
    deferred_ = true;
    return;
  }
  apply();
}

bool ControlBinding::hiddenByAncestor() const {
  // Not hidden itself (its own showing must still be applied), yet not visible, in a window
  // that is: a page of a tab control that is not current, or a hidden panel.
  return !widget_.isHidden() && !widget_.isVisible() && widget_.window()->isVisible();
}

void ControlBinding::apply() {
  if (applying_) return;
  applying_ = true;
  deferred_ = false;
  {
    const QSignalBlocker blocker(&widget_);
    if (!applied_ || !sameFont(font_, control_.font())) {
      font_ = control_.font();
      widget_.setFont(toQFont(font_));
    }
    if (!applied_ || textColor_ != control_.textColor()) {
      textColor_ = control_.textColor();
      applyTextColor(widget_, textColor_);
    }
    if (!applied_ || enabled_ != control_.enabled()) {
      enabled_ = control_.enabled();
      widget_.setEnabled(enabled_);
    }
    applied_ = true;
    applyState();
    applyPlacement();
  }
  applying_ = false;
}

void ControlBinding::applyPlacement() {
  if (control_.align() == kit::Align::None) {
    place(widget_, {control_.left(), control_.top(), control_.width(), control_.height()});
  } else if (parent_ != nullptr) {
    parent_->layoutChildren();
  }
  // A hidden widget gets its resize event only when shown; its aligned
  // children must be right before that (a grab, a test).
  layoutChildren();
  widget_.setVisible(control_.visible());
}

void ControlBinding::layoutChildren() {
  QRect area = widget_.rect();
  // Edges first, in creation order, then what fills or sits in the rest.
  for (ControlBinding* child : children_) {
    const kit::Control& c = child->control();
    if (!c.visible()) continue;
    if (c.align() == kit::Align::Top) {
      place(child->widget(), {area.left(), area.top(), area.width(), c.height()});
      area.setTop(area.top() + c.height());
    } else if (c.align() == kit::Align::Bottom) {
      place(child->widget(),
            {area.left(), area.bottom() + 1 - c.height(), area.width(), c.height()});
      area.setBottom(area.bottom() - c.height());
    }
  }
  for (ControlBinding* child : children_) {
    const kit::Control& c = child->control();
    if (c.align() == kit::Align::Client) {
      place(child->widget(), area);
    } else if (c.align() == kit::Align::Center) {
      place(child->widget(),
            {area.left() + (area.width() - c.width()) / 2,
             area.top() + (area.height() - c.height()) / 2, c.width(), c.height()});
    }
  }
}

bool ControlBinding::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &widget_) return false;
  switch (event->type()) {
    case QEvent::Resize:
      layoutChildren();
      return false;
    case QEvent::Show:
      if (deferred_) apply();
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
      return handleMouse(*event);
    default:
      return false;
  }
}

bool ControlBinding::handleMouse(QEvent& event) {
  const auto& mouse = static_cast<QMouseEvent&>(event);
  const bool left = mouse.button() == Qt::LeftButton;
  // The kit's handlers may show windows or change this very control; the
  // widget itself outlives them because bindings live as long as the window.
  switch (event.type()) {
    case QEvent::MouseButtonPress:
      lastWasPress_ = true;
      leftPressed_ = left;
      inDoubleClick_ = false;
      control_.mouseDown();
      break;
    case QEvent::MouseButtonDblClick:
      if (!lastWasPress_) control_.mouseDown();
      lastWasPress_ = false;
      leftPressed_ = left;
      inDoubleClick_ = true;
      if (left) control_.dblClick();
      break;
    default:  // release
      lastWasPress_ = false;
      if (left && leftPressed_ && !inDoubleClick_ && ownsMouse() &&
          widget_.rect().contains(mouse.position().toPoint())) {
        control_.click();
      }
      leftPressed_ = false;
      inDoubleClick_ = false;
      break;
  }
  return ownsMouse();
}

}  // namespace kaldora::view
