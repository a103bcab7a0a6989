#pragma once
// A time-of-day field showing hours without a leading zero, a colon and two
// minute digits: 0:00, 9:05, 10:05. Save steps read the hour and minute back
// from that text, so the form is fixed.
#include <string>

#include "kit/Control.h"

namespace kit {

class TimeField : public Control {
 public:
  TimeField(std::string name, Control* parent);

  int hour() const { return hour_; }
  int minute() const { return minute_; }
  int second() const { return second_; }
  // Raises EConvertError outside 0:00:00..23:59:59.
  void setTime(int hour, int minute, int second = 0);
  // A time text "H:M" or "H:M:S" with one or two digits each ("7:5:00" is
  // 7:05); raises EConvertError when it names no time of day.
  void setTimeText(const std::string& text);
  std::string text() const;

  Handler onChange;

 private:
  int hour_ = 0, minute_ = 0, second_ = 0;
};

}  // namespace kit
