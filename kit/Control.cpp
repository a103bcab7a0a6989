/*
 * Keeps the state that controls share and reports its changes. Setters store the new value and
 * then call changed, which runs the observers in the order they were added. User actions first
 * pass effectivelyEnabled and then go through runHandler, so an exception from a handler ends in
 * the default error display.
 */
#include "kit/Control.h"

#include <algorithm>

#include "kit/Application.h"

namespace kit {

Control::Control(ControlKind kind, std::string name, Control* parent)
    : kind_(kind), name_(std::move(name)), parent_(parent) {}

Control::~Control() = default;

void Control::setBounds(int left, int top, int width, int height) {
  left_ = left, top_ = top, width_ = width, height_ = height;
  changed();
}

void Control::setAlign(Align align) {
  align_ = align;
  changed();
}

void Control::setVisible(bool visible) {
  // An unchanged value returns early, so observers are not run for nothing.
  if (visible_ == visible) return;
  visible_ = visible;
  changed();
}

void Control::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  changed();
}

void Control::setFont(Font font) {
  font_ = std::move(font);
  changed();
}

void Control::setTextColor(Color color) {
  if (textColor_ == color) return;
  textColor_ = color;
  changed();
}

bool Control::effectivelyEnabled() const {
  // Starts at the control itself and ends at the root, whose parent is null; one disabled link is
  // enough for false.
  for (const Control* c = this; c != nullptr; c = c->parent_) {
    if (!c->enabled_) return false;
  }
  return true;
}

void Control::click() {
  if (onClick && effectivelyEnabled()) runHandler(onClick);
}

void Control::dblClick() {
  if (onDblClick && effectivelyEnabled()) runHandler(onDblClick);
}

void Control::mouseDown() {
  if (onMouseDown && effectivelyEnabled()) runHandler(onMouseDown);
}

int Control::addObserver(Observer observer) {
  // Ids count up from 1 and are not reused, so removing a stale id does nothing.
  observers_.emplace_back(nextObserverId_, std::move(observer));
  return nextObserverId_++;
}

void Control::removeObserver(int id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void Control::changed() {
  // An observer must not add or remove observers of this control here, since that would invalidate
  // the running loop.
  for (auto& [id, observer] : observers_) observer(*this);
}

}  // namespace kit
