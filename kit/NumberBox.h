#pragma once
// A number box with a drop-down track bar: a double value held inside its
// range and shown rounded to its decimal digits. The track moves in steps of
// its frequency; with frequency 0 in steps of the last digit shown, so that
// the track never leaves a value between two shown ones (the box would show
// it rounded while a save truncates it).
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
  double frequency() const { return frequency_; }
  // Negative counts as 0.
  void setFrequency(double frequency);
  // One step of the track: the frequency, or without one a unit of the last
  // digit shown (1 for a box of whole numbers).
  double trackStep() const;

  // What the box shows.
  std::string text() const;
  // Typed text, once typing ends; a text that is not a number leaves the
  // value as it was.
  void setTextByUser(const std::string& text);
  // Text while it is being typed: a number takes effect at once, so that a
  // click on a button right after typing acts on it; anything else (a lone
  // "-") waits for more typing.
  void typeText(const std::string& text);
  // Whether the field may hold this text while it is being typed: it is
  // refused when no number in range starts with it, so "999" never stands in
  // a 1..80 box, while "0" (on its way to "05") or a lone "-" where negatives
  // fit may.
  bool acceptsTyped(const std::string& text) const;
  // The operator dragged the track here: the value snaps to the track's
  // steps (from min with a frequency, else to whole units of the last digit
  // shown) and is held in range.
  void setValueByTrack(double value);

  Handler onChange;

 private:
  double value_ = 0, min_ = 0, max_ = 100;
  int decimalDigits_ = 0;
  double frequency_ = 1;
};

}  // namespace kit
