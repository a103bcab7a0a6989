/*
 * Holds a time of day and converts it to and from text. setTimeText parses and checks the text,
 * then passes the parts to setTime, which stores them and calls changed() and onChange if the time
 * differs.
 */
#include "kit/TimeField.h"

#include <cstdio>
#include <sstream>

#include "kit/Errors.h"

namespace kit {

TimeField::TimeField(std::string name, Control* parent)
    : Control(ControlKind::TimeField, std::move(name), parent) {
  setBounds(0, 0, 57, 22);
}

void TimeField::setTime(int hour, int minute, int second) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    // Three ints of up to 11 characters plus the fixed text take at most 58 bytes with the
    // terminator.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "'%d:%d:%d' is not a valid time", hour, minute, second);
    throw EConvertError(buffer);
  }
  if (hour == hour_ && minute == minute_ && second == second_) return;
  hour_ = hour, minute_ = minute, second_ = second;
  changed();
  if (onChange) onChange();
}

void TimeField::setTimeText(const std::string& text) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  const auto invalid = [&] { return EConvertError("'" + text + "' is not a valid time"); };
  // The <= allows one more pass after a trailing colon, so "12:" reaches the digit check and is
  // refused.
  while (i <= text.size() && count < 3) {
    std::size_t digits = 0;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 2) {
      value = value * 10 + (text[i] - '0');
      ++i, ++digits;
    }
    if (digits == 0) throw invalid();
    parts[count++] = value;
    if (i == text.size()) break;
    if (text[i] != ':') throw invalid();
    ++i;
  }
  // A lone hour such as "7" stops with count 1 and is refused.
  if (i != text.size() || count < 2) throw invalid();
  // Checked here as well as in setTime so that the error quotes the text as it was given.
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) throw invalid();
  setTime(parts[0], parts[1], parts[2]);
}

// Seconds are left out: 9:05:30 gives "9:05".
std::string TimeField::text() const {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d:%02d", hour_, minute_);
  return buffer;
}

}  // namespace kit
