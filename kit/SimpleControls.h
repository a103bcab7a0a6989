/*
 * Declares the small controls built on Control, each passing its own ControlKind to the base
 * constructor. Those showing a caption share the text storage and setter of TextControl, while the
 * others derive from Control directly. Setters here end in changed() once the new state is stored.
 */
#pragma once
// Controls that hold little more than a text or a number.
#include <string>

#include "kit/Control.h"

namespace kit {

// A control that shows one text.
class TextControl : public Control {
 public:
  using Control::Control;
  const std::string& text() const { return text_; }
  virtual void setText(const std::string& text);

 protected:
  // Writing this directly bypasses the comparison and the changed() call in setText.
  std::string text_;
};

class Label : public TextControl {
 public:
  Label(std::string name, Control* parent)
      : TextControl(ControlKind::Label, std::move(name), parent) {}
  bool wordWrap() const { return wordWrap_; }
  // Calls changed() even when the flag keeps its value, unlike setText.
  void setWordWrap(bool wrap) {
    wordWrap_ = wrap;
    changed();
  }

 private:
  bool wordWrap_ = false;
};

class Button : public TextControl {
 public:
  Button(std::string name, Control* parent)
      : TextControl(ControlKind::Button, std::move(name), parent) {
    setBounds(0, 0, 80, 22);
  }
};

class GroupBox : public TextControl {
 public:
  GroupBox(std::string name, Control* parent)
      : TextControl(ControlKind::GroupBox, std::move(name), parent) {}
};

class Panel : public Control {
 public:
  Panel(std::string name, Control* parent) : Control(ControlKind::Panel, std::move(name), parent) {}
};

class ProgressBar : public Control {
 public:
  ProgressBar(std::string name, Control* parent)
      : Control(ControlKind::ProgressBar, std::move(name), parent) {}
  double min() const { return min_; }
  double max() const { return max_; }
  double value() const { return value_; }
  void setRange(double min, double max);
  void setValue(double value);

 private:
  // Both setters keep min_ <= value_ <= max_; the defaults already satisfy this.
  double min_ = 0, max_ = 100, value_ = 0;
};

class Circle : public Control {
 public:
  Circle(std::string name, Control* parent)
      : Control(ControlKind::Circle, std::move(name), parent) {}
  Color fill() const { return fill_; }
  Color stroke() const { return stroke_; }
  void setColors(Color fill, Color stroke);

 private:
  Color fill_ = kWhite, stroke_ = 0xFF000000;
};

}  // namespace kit
