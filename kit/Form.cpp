/*
 * Manages a window's properties, its timers and players, and the search for a control by name. The
 * form is the root of its control tree and stays hidden until show. Its property setters end in
 * changed, so observers can follow them.
 */
#include "kit/Form.h"

namespace kit {
namespace {

// Searches depth first, a child's whole subtree before its next sibling, so among duplicate names
// the first in that order wins. The root's own name is not compared.
Control* findBelow(const Control& root, const std::string& name) {
  for (const auto& child : root.children()) {
    if (child->name() == name) return child.get();
    if (Control* found = findBelow(*child, name)) return found;
  }
  return nullptr;
}

}  // namespace

Form::Form(std::string name, EventLoop& loop)
    : Control(ControlKind::Form, std::move(name), nullptr), loop_(loop) {
  // Controls start out visible, so a form has to be hidden explicitly.
  setVisible(false);
}

Form::~Form() = default;

void Form::setCaption(const std::string& caption) {
  caption_ = caption;
  changed();
}

void Form::setClientSize(int width, int height) { setBounds(0, 0, width, height); }

void Form::setBorderStyle(BorderStyle style) {
  borderStyle_ = style;
  changed();
}

void Form::setBorderIcons(BorderIcons icons) {
  borderIcons_ = icons;
  changed();
}

void Form::setStayOnTop(bool stayOnTop) {
  stayOnTop_ = stayOnTop;
  changed();
}

void Form::setFullScreenIcon(bool shown) {
  fullScreenIcon_ = shown;
  changed();
}

void Form::show() { setVisible(true); }

void Form::close() {
  // Runs while the form is still visible; if the handler throws, the form is not hidden.
  if (onClose) onClose();
  setVisible(false);
}

Timer& Form::addTimer(std::string name, int intervalMs) {
  // Held by pointer, so references returned earlier stay valid when the vector grows.
  timers_.push_back(std::make_unique<Timer>(std::move(name), loop_, intervalMs));
  return *timers_.back();
}

MediaPlayer& Form::addMediaPlayer(std::string name) {
  players_.push_back(std::make_unique<MediaPlayer>(std::move(name)));
  return *players_.back();
}

Control* Form::find(const std::string& name) const { return findBelow(*this, name); }

}  // namespace kit
