#pragma once
// A number box with a drop-down track bar: a double value held inside its
// range and shown rounded to its decimal digits.
#include <string>

#include "kit/Control.h"

namespace kit {

class NumberBox : public Control {
 public:
  NumberBox(std::string name, Control* parent);

  double value() const { return value_; }
  // Clamped to min..max.
  void setValue(double value);
  double min() const { return min_; }
  double max() const { return max_; }
  // Setting one bound past the other moves the other along; the value is
  // held inside the new range.
  void setMin(double min);
  void setMax(double max);
  int decimalDigits() const { return decimalDigits_; }
  void setDecimalDigits(int digits);

  // What the box shows.
  std::string text() const;
  // Typed text; a text that is not a number leaves the value as it was.
  void setTextByUser(const std::string& text);

  Handler onChange;

 private:
  double value_ = 0, min_ = 0, max_ = 100;
  int decimalDigits_ = 0;
};

}  // namespace kit
