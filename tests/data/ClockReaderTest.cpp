// The clock reader and its read rotation, against a dispatch server whose
// controller answers from a script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/Readers.h"
#include "kit/Errors.h"
#include "support/ServerHarness.h"

namespace {

using datatest::replyText;
using datatest::ScriptedHarness;

// The arguments are JSON text, so strings bring their own quotes and the day is a bare number. The
// reply carries them as date, time, day, unlike the order of the parameters.
std::string clockReply(const std::string& day, const std::string& time = "\"08:15:30\"",
                       const std::string& date = "\"06.03.2024\"") {
  return replyText({date, time, day});
}

struct ClockReader : testing::Test {
  ScriptedHarness h;
};

TEST_F(ClockReader, ShowsDateTimeAndWeekday) {
  h.state.PollsSinceClock = 40;
  h.controller->push(clockReply("3"));
  ReadClock(h.console);
  EXPECT_EQ(h.controller->reads(), std::vector<std::string>{"k1/26243/0"});
  EXPECT_EQ(h.form.Label26.text(), "06.03.2024");
  EXPECT_EQ(h.form.Label24.text(), "08:15");
  EXPECT_EQ(h.form.Label25.text(), "      Среда");
  EXPECT_EQ(h.state.PollsSinceClock, 0);
  EXPECT_EQ(h.form.Edit3.text(), "23");
  EXPECT_EQ(h.form.Memo2.lineCount(), 0u);
  EXPECT_TRUE(h.timersRunning());
}

TEST_F(ClockReader, WeekdayAndTimeTexts) {
  struct Case {
    const char* day;
    const char* weekday;
  };
  // The low 8 bits of the day choose the name: 263 = 256 + 7 and -249 = -256 + 7 both give 7. A
  // day without a name is shown as the whole number, so 256 appears as 256 and not as its low
  // byte, 0.
  const Case days[] = {
      {"1", "Понедельник"},
      {"2", "     Вторник"},
      {"3", "      Среда"},
      {"4", "    Четверг"},
      {"5", "    Пятница"},
      {"6", "    Суббота"},
      {"7", "Воскресенье"},
      {"0", "0"},
      {"8", "8"},
      {"263", "Воскресенье"},  // low 8 bits 7
      {"-249", "Воскресенье"},
      {"256", "256"},
  };
  for (const Case& c : days) {
    h.controller->push(clockReply(c.day));
    ReadClock(h.console);
    EXPECT_EQ(h.form.Label25.text(), c.weekday) << c.day;
  }

  struct TimeCase {
    const char *time, *shown;
  };
  // The expected texts are the first five characters: a full time loses its seconds, and a shorter
  // or empty one is shown as it is.
  const TimeCase times[] = {{"\"23:59:59\"", "23:59"}, {"\"8:15\"", "8:15"}, {"\"\"", ""}};
  for (const TimeCase& c : times) {
    h.controller->push(clockReply("1", c.time));
    ReadClock(h.console);
    EXPECT_EQ(h.form.Label24.text(), c.shown) << c.time;
  }
}

TEST_F(ClockReader, EachReadRequestsTheNextSettingsInRotation) {
  std::vector<int> requested;
  for (int read = 0; read < 7; ++read) {
    // Cleared on each pass, so the value recorded is just the bit this read added.
    h.state.ReadRequests = 0;
    h.controller->push(clockReply("1"));
    ReadClock(h.console);
    requested.push_back(h.state.ReadRequests);
  }
  // From start-up: circuits 1..5, the boiler circuit, circuit 1 again.
  EXPECT_EQ(requested, (std::vector<int>{0b10, 0b100, 0b1000, 0b10000, 0b100000, 0b1, 0b10}));

  // Right after a connect the rotation stands at 6: the boiler circuit comes first.
  h.state.ReadRotation = 6;
  // One read is already pending, and the new request must join it, not replace it: rotation 6 goes
  // to 0, whose bit gives 0b1000 | 0b1 = 0b1001.
  h.state.ReadRequests = 0b1000;
  h.controller->push(clockReply("1"));
  ReadClock(h.console);
  EXPECT_EQ(h.state.ReadRotation, 0);
  EXPECT_EQ(h.state.ReadRequests, 0b1001);
}

TEST_F(ClockReader, IncompleteReplyStillAdvancesTheRotation) {
  h.form.Label24.setText("старое");
  h.form.Label25.setText("старое");
  h.form.Label26.setText("старое");
  h.state.PollsSinceClock = 61;
  h.state.ReadRotation = 2;
  h.state.ReadRequests = 0;
  // The final CR LF adds an empty 24th line to the 23 of a complete reply, so the labels and
  // PollsSinceClock stay. The rotation still goes from 2 to 3 and requests bit 3.
  h.controller->push(replyText({"\"06.03.2024\"", "\"08:15:30\"", "3"}, "\r\n", true));
  ReadClock(h.console);
  EXPECT_EQ(h.form.Edit3.text(), "24");
  EXPECT_EQ(h.form.Label24.text(), "старое");
  EXPECT_EQ(h.form.Label25.text(), "старое");
  EXPECT_EQ(h.form.Label26.text(), "старое");
  EXPECT_EQ(h.state.PollsSinceClock, 61);
  EXPECT_EQ(h.state.ReadRotation, 3);
  EXPECT_EQ(h.state.ReadRequests, 0b1000);
  EXPECT_TRUE(h.timersRunning());
}

TEST_F(ClockReader, NonIntegerDayAfterDateAndTime) {
  h.state.PollsSinceClock = 10;
  // Stopped on purpose: timersRunning() at the end then shows that the reader starts the timers
  // again even when the day cannot be converted.
  h.form.Timer2.setEnabled(false);
  h.controller->push(clockReply("\"среда\""));
  EXPECT_THROW(ReadClock(h.console), kit::EConvertError);
  EXPECT_EQ(h.form.Label26.text(), "06.03.2024");
  EXPECT_EQ(h.form.Label24.text(), "08:15");
  EXPECT_EQ(h.state.PollsSinceClock, 10);
  EXPECT_TRUE(h.timersRunning());
}

TEST_F(ClockReader, ClosedConnectionLeavesTheRotation) {
  h.form.SQLConnection1.setConnected(false);
  // A read that fails before it reaches the controller must not use up a turn, or circuit 5, next
  // after 4, would miss this round.
  h.state.ReadRotation = 4;
  h.state.ReadRequests = 0;
  h.form.Timer1.setEnabled(true);
  h.form.Timer2.setEnabled(true);
  EXPECT_THROW(ReadClock(h.console), kit::EInvalidOperation);
  EXPECT_EQ(h.state.ReadRotation, 4);
  EXPECT_EQ(h.state.ReadRequests, 0);
  EXPECT_TRUE(h.timersRunning());
  EXPECT_TRUE(h.controller->reads().empty());
}

}  // namespace
