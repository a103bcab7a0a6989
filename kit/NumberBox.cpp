#include "kit/NumberBox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "kit/Application.h"

namespace kit {

NumberBox::NumberBox(std::string name, Control* parent)
    : Control(ControlKind::NumberBox, std::move(name), parent) {
  setBounds(0, 0, 100, 22);
}

void NumberBox::setValue(double value) {
  value = std::clamp(value, min_, max_);
  if (value == value_) return;
  value_ = value;
  changed();
  if (onChange) onChange();
}

void NumberBox::setMin(double min) {
  min_ = min;
  if (max_ < min_) max_ = min_;
  setValue(value_);
  changed();
}

void NumberBox::setMax(double max) {
  max_ = max;
  if (min_ > max_) min_ = max_;
  setValue(value_);
  changed();
}

void NumberBox::setDecimalDigits(int digits) {
  decimalDigits_ = std::clamp(digits, 0, 6);
  changed();
}

void NumberBox::setFrequency(double frequency) {
  frequency_ = std::max(frequency, 0.0);
  changed();
}

double NumberBox::trackStep() const {
  return frequency_ > 0 ? frequency_ : std::pow(10.0, -decimalDigits_);
}

std::string NumberBox::text() const {
  const double scale = std::pow(10.0, decimalDigits_);
  // Half away from zero, so 24.5 shows 25 and -0.4 shows 0, not -0.
  double shown = std::round(value_ * scale) / scale;
  if (shown == 0) shown = 0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimalDigits_, shown);
  return buffer;
}

namespace {

// The text's number, if the whole text is one (with a point, whatever the
// desktop's language).
std::optional<double> parseNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double parsed = std::strtod(begin, &end);
  if (end == begin || *end != '\0' || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

}  // namespace

void NumberBox::setTextByUser(const std::string& text) {
  const std::optional<double> parsed = parseNumber(text);
  if (!parsed) {
    changed();  // the view shows the old value again
    return;
  }
  runHandler([&] { setValue(*parsed); });
}

void NumberBox::typeText(const std::string& text) {
  if (const std::optional<double> parsed = parseNumber(text)) {
    runHandler([&] { setValue(*parsed); });
  }
}

bool NumberBox::acceptsTyped(const std::string& text) const {
  const bool negative = text.starts_with('-');
  if (negative && min_ >= 0) return false;
  std::string whole, fraction;
  bool point = false;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      (point ? fraction : whole) += c;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // The magnitudes the range holds on the text's side of zero.
  const double low = negative ? std::max(-max_, 0.0) : std::max(min_, 0.0);
  const double high = negative ? -min_ : max_;
  if (high < low) return false;
  if (whole.empty() && !point) return true;  // nothing but a sign so far
  const double typed = whole.empty() ? 0 : std::strtod(whole.c_str(), nullptr);
  // Typing on only adds to the magnitude: after a point less than one unit of
  // the last digit, before it ten times over with each digit.
  if (point) {
    const double start =
        std::strtod(((whole.empty() ? "0" : whole) + "." + fraction).c_str(), nullptr);
    const double end = start + std::pow(10.0, -static_cast<double>(fraction.size()));
    return start <= high && end > low;
  }
  for (double scale = 1; typed * scale <= high; scale *= 10) {
    if ((typed + 1) * scale > low) return true;
  }
  return false;
}

void NumberBox::setValueByTrack(double value) {
  if (frequency_ > 0) {
    value = min_ + std::round((value - min_) / frequency_) * frequency_;
  } else {
    // Whole units of the last digit shown; an end of the range that lies
    // between two of them gives way to the nearest one inside.
    const double scale = std::pow(10.0, decimalDigits_);
    value = std::round(value * scale) / scale;
    if (value < min_) value = std::ceil(min_ * scale) / scale;
    if (value > max_) value = std::floor(max_ * scale) / scale;
  }
  runHandler([&] { setValue(value); });
}

}  // namespace kit
