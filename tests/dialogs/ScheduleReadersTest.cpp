// The schedule readers against a scripted server, for replies that a sound
// controller does not send on demand: days 0 and 9, values past a byte,
// lines that do not convert, a reply one line too long.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../link/StubHttpServer.h"
#include "LiveConsole.h"
#include "data/Readers.h"
#include "kit/Errors.h"

namespace dialogstest {
namespace {

// A controller reply in the dispatch server's layout for resources 1..N.
std::string replyText(const std::vector<std::string>& values) {
  // Values go in as raw JSON text, so a caller can pass a quoted string as well as a number. The
  // line count matters to the readers: 8 lines of head, 4 per value and 3 of tail, so 31 lines for
  // five values and 39 for seven.
  std::string text =
      "{\n    \"status\": \"CONTENT\",\n    \"valid\": true,\n    \"success\": true,\n"
      "    \"failure\": false,\n    \"content\": {\n        \"id\": 1,\n        \"resources\": [\n";
  for (std::size_t k = 0; k < values.size(); ++k) {
    text += "            {\n                \"id\": " + std::to_string(k + 1) + ",\n";
    text += "                \"value\": " + values[k] + "\n";
    text += k + 1 < values.size() ? "            },\n" : "            }\n";
  }
  return text + "        ]\n    }\n}";
}

// Member order matters. The stub's callback uses mutex_ and reply_, so they come before it, and
// the console needs the stub's port. The console connects only in the constructor body, when the
// error recorder already exists.
class ScheduleReadersTest : public ::testing::Test {
 protected:
  // The console reads without a password.
  ScheduleReadersTest() { c.main().SQLConnection1.setConnected(true); }

  // The reply stays in force for every request until the next answer(), whichever object is asked
  // for.
  void answer(const std::string& text) {
    std::lock_guard lock(mutex_);
    reply_ = text;
  }

  linktest::StubReply next() {
    std::lock_guard lock(mutex_);
    linktest::StubReply r;
    // The reply travels as one string inside the result array; dump() escapes its line breaks, so
    // they survive the transport and the reader can count lines.
    r.body = nlohmann::json{{"result", {reply_}}}.dump();
    return r;
  }

  std::mutex mutex_;
  std::string reply_;
  linktest::StubHttpServer stub{[this](int) { return next(); }};
  LiveConsole c{stub.port(), /*authorize=*/false, /*connect=*/false};
  ErrorRecorder errors;
};

TEST_F(ScheduleReadersTest, WeeklyChangeIsStoredAtTheCircuitsPlacesAndShown) {
  TForm3& d = c.dialog();
  const auto& image = c.console.state.ParamImage;
  struct Case {
    std::vector<std::string> values;
    double box;
    const char *start, *end;
    int startItem, endItem;
    std::vector<int> stored;  // temperature, start h/m, start day; end h/m, end day
  };
  // The image keeps the low byte of each number, while the box shows a decoded and limited value.
  // 133 is stored as it is and shown as -5; 127 is stored but shown as 65; 300 becomes 44 in both.
  // Day 9 is stored as 9 and shown as the last item, 6.
  const Case cases[] = {
      {{"133", "7", "5", "22", "30", "3", "9"},
       -5,
       "7:05",
       "22:30",
       2,
       6,
       {133, 7, 5, 3, 22, 30, 9}},
      {{"65", "0", "0", "23", "59", "0", "4"},
       65,
       "0:00",
       "23:59",
       -1,
       3,
       {65, 0, 0, 0, 23, 59, 4}},
      {{"127", "12", "30", "13", "0", "7", "0"},
       65,
       "12:30",
       "13:00",
       6,
       -1,
       {127, 12, 30, 7, 13, 0, 0}},
      {{"300", "1", "2", "3", "4", "1", "1"}, 44, "1:02", "3:04", 0, 0, {44, 1, 2, 1, 3, 4, 1}},
      // The item follows the number read, the byte only says whether to show
      // one: -1 (byte 255) shows none, 257 (byte 1) Sunday, 256 (byte 0) none.
      {{"65", "1", "0", "2", "0", "-1", "257"},
       65,
       "1:00",
       "2:00",
       -1,
       6,
       {65, 1, 0, 255, 2, 0, 1}},
      {{"65", "1", "0", "2", "0", "256", "-7"},
       65,
       "1:00",
       "2:00",
       -1,
       -1,
       {65, 1, 0, 0, 2, 0, 249}},
  };
  // Circuit 2 uses places 48 to 51 and 70 to 72, circuit 5 uses 60 to 63 and 79 to 81.
  for (const std::uint8_t n : {std::uint8_t{2}, std::uint8_t{5}}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.values[0] + " circuit " + std::to_string(n));
      // No case expects item 4, so a selection the reader failed to replace or clear would be
      // noticed.
      d.ComboEdit1.setItemIndex(4);
      d.ComboEdit2.setItemIndex(4);
      answer(replyText(k.values));

      ReadWeeklyChange(c.console, n);

      EXPECT_EQ(d.ComboTrackBar7.value(), k.box);
      EXPECT_EQ(d.TimeEdit6.text(), k.start);
      EXPECT_EQ(d.TimeEdit5.text(), k.end);
      EXPECT_EQ(d.ComboEdit1.itemIndex(), k.startItem);
      EXPECT_EQ(d.ComboEdit2.itemIndex(), k.endItem);
      // The start day is sixth in the reply but fourth in the image, right after the start time,
      // so the two stored pieces are joined here for one comparison.
      std::vector<int> stored(image.begin() + 40 + 4 * n, image.begin() + 44 + 4 * n);
      stored.insert(stored.end(), image.begin() + 64 + 3 * n, image.begin() + 67 + 3 * n);
      EXPECT_EQ(stored, k.stored);
      // The line count of a seven-value reply, 11 + 4 * 7.
      EXPECT_EQ(c.main().Edit3.text(), "39");
    }
  }
  const auto requests = stub.requests();
  ASSERT_FALSE(requests.empty());
  // The last read was for circuit 5 and still asks for instance 1, with an empty body and kind 0.
  EXPECT_EQ(nlohmann::json::parse(requests.back().body)["_parameters"],
            nlohmann::json::parse(R"(["kotel1/26249/1","",0])"));
}

TEST_F(ScheduleReadersTest, DailyChangesFillTheirOwnGroups) {
  TForm3& d = c.dialog();
  const auto& image = c.console.state.ParamImage;
  answer(replyText({"140", "6", "45", "21", "15"}));
  ReadDailyChange1(c.console, 3);
  // The new reply must be set between the two reads, or the second would get the first one's
  // values.
  answer(replyText({"20", "11", "0", "12", "5"}));
  ReadDailyChange2(c.console, 3);

  // 140 is 128 + 12, hence -12.
  EXPECT_EQ(d.ComboTrackBar5.value(), -12);
  EXPECT_EQ(d.TimeEdit1.text(), "6:45");
  EXPECT_EQ(d.TimeEdit3.text(), "21:15");
  // The first daily change starts at 88 + 5 * 3 = 103 for circuit 3, the second 32 places later at
  // 135.
  EXPECT_EQ(std::vector<int>(image.begin() + 103, image.begin() + 108),
            (std::vector<int>{140, 6, 45, 21, 15}));
  EXPECT_EQ(d.ComboTrackBar6.value(), 20);
  EXPECT_EQ(d.TimeEdit4.text(), "11:00");
  EXPECT_EQ(d.TimeEdit2.text(), "12:05");
  EXPECT_EQ(std::vector<int>(image.begin() + 135, image.begin() + 140),
            (std::vector<int>{20, 11, 0, 12, 5}));
  const auto requests = stub.requests();
  // Also keeps size() - 2 below from wrapping around.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[requests.size() - 2].body.find("kotel1/26247/1"), std::string::npos);
  EXPECT_NE(requests.back().body.find("kotel1/26248/1"), std::string::npos);
}

TEST_F(ScheduleReadersTest, AReplyOfAnotherLengthChangesNothingButStillEnablesSave) {
  TForm3& d = c.dialog();
  // Set by hand, because this fixture neither logs in nor opens the dialog, and the load button
  // depends on both values.
  c.console.state.Authorized = true;
  c.console.state.DialogCircuit = 1;
  d.ComboTrackBar5.setValue(3);
  d.TimeEdit1.setTime(4, 20);
  // CR LF at the end gives one line more than the JSON has.
  answer(replyText({"10", "1", "2", "3", "4"}) + "\r\n");

  d.Button6.click();

  ASSERT_TRUE(errors.texts.empty()) << errors.texts.front();
  // 31 lines for five values plus the extra one.
  EXPECT_EQ(c.main().Edit3.text(), "32");
  EXPECT_EQ(d.ComboTrackBar5.value(), 3);
  EXPECT_EQ(d.TimeEdit1.text(), "4:20");
  // 88 + 5 * 1, the temperature place of circuit 1.
  EXPECT_EQ(c.console.state.ParamImage[93], 0);
  EXPECT_TRUE(d.Button3.enabled());
  EXPECT_TRUE(c.main().Timer1.enabled());
}

// A value that does not convert ends the read there; what came before stays.
TEST_F(ScheduleReadersTest, AValueThatDoesNotConvertEndsTheLoadWithAnError) {
  TForm3& d = c.dialog();
  const auto& image = c.console.state.ParamImage;
  c.console.state.Authorized = true;
  c.console.state.DialogCircuit = 1;
  struct Case {
    std::vector<std::string> values;
    int temperaturePlace;  // what the temperature place holds afterwards
    double box;
    int startHourPlace;
  };
  // Each case stops one step further on. A text for the temperature stores nothing. Hour 24 and
  // minute 60 fail only when the time is formed, so the temperature is already stored and shown
  // and the hour byte is in the image, but the time box keeps 0:00.
  const Case cases[] = {
      {{"\"x\"", "1", "2", "3", "4"}, 0, 0, 0},
      {{"133", "24", "0", "3", "4"}, 133, -5, 24},  // no such hour
      {{"133", "7", "60", "3", "4"}, 133, -5, 7},   // no such minute
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.values[0] + " " + k.values[1] + " " + k.values[2]);
    // A failed load keeps its partial results, so places, boxes, button and error list are all
    // reset before each case.
    c.console.state.ParamImage[93] = 0;
    c.console.state.ParamImage[94] = 0;
    d.ComboTrackBar5.setValue(0);
    d.TimeEdit1.setTime(0, 0);
    d.Button3.setEnabled(false);
    errors.texts.clear();
    answer(replyText(k.values));

    d.Button6.click();

    ASSERT_EQ(errors.texts.size(), 1u);
    EXPECT_NE(errors.texts[0].find("not a valid"), std::string::npos) << errors.texts[0];
    EXPECT_EQ(image[93], k.temperaturePlace);
    EXPECT_EQ(d.ComboTrackBar5.value(), k.box);
    EXPECT_EQ(image[94], k.startHourPlace);
    EXPECT_EQ(d.TimeEdit1.text(), "0:00");
    // Unlike a reply of the wrong length, a conversion error ends the load before the save button
    // is enabled.
    EXPECT_FALSE(d.Button3.enabled());
    // The end of the read still runs after the error: timers on, memo cleared.
    EXPECT_TRUE(c.main().Timer1.enabled());
    EXPECT_TRUE(c.main().Timer2.enabled());
    EXPECT_EQ(c.main().Memo2.lineCount(), 0u);
  }
}

// The reply would be valid for a weekly read, so only the circuit number can cause the refusal. 0
// and 6 lie just outside the range, and 200 lies far beyond it.
TEST_F(ScheduleReadersTest, ACircuitOutsideOneToFiveIsRefused) {
  answer(replyText({"1", "2", "3", "4", "5", "6", "7"}));
  const auto before = c.console.state.ParamImage;
  EXPECT_THROW(ReadWeeklyChange(c.console, 0), kit::EInvalidOperation);
  EXPECT_THROW(ReadWeeklyChange(c.console, 200), kit::EInvalidOperation);
  EXPECT_THROW(ReadDailyChange2(c.console, 6), kit::EInvalidOperation);
  EXPECT_EQ(c.console.state.ParamImage, before);
  // The number is checked before anything is sent.
  EXPECT_TRUE(stub.requests().empty());
}

}  // namespace
}  // namespace dialogstest
