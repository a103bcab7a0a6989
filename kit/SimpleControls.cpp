/*
 * Stores new values for the simple controls and then calls changed(); setting the same text or
 * progress value again does nothing.
 */
#include "kit/SimpleControls.h"

#include <algorithm>

namespace kit {

void TextControl::setText(const std::string& text) {
  if (text_ == text) return;
  text_ = text;
  changed();
}

void ProgressBar::setRange(double min, double max) {
  min_ = min;
  // std::clamp needs min <= max, so setRange(10, 5) becomes 10..10 and moves the value to 10.
  max_ = std::max(min, max);
  value_ = std::clamp(value_, min_, max_);
  changed();
}

void ProgressBar::setValue(double value) {
  value = std::clamp(value, min_, max_);
  if (value_ == value) return;
  value_ = value;
  changed();
}

void Circle::setColors(Color fill, Color stroke) {
  fill_ = fill, stroke_ = stroke;
  changed();
}

}  // namespace kit
