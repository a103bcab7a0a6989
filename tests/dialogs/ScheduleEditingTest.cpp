// Loading and saving a circuit's temperature changes against a live
// dispatch server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LiveConsole.h"
#include "forms/ScheduleGroups.h"

namespace dialogstest {
namespace {

enum class Group { Daily1, Daily2, Weekly };

// Weekly leaves the switch and takes the last return, so every path yields a group.
ScheduleGroup groupOf(TForm3& d, Group g) {
  switch (g) {
    case Group::Daily1:
      return dailyChange1Group(d);
    case Group::Daily2:
      return dailyChange2Group(d);
    case Group::Weekly:
      break;
  }
  return weeklyChangeGroup(d);
}

kit::Button& loadButton(TForm3& d, Group g) {
  return g == Group::Daily1 ? d.Button6 : g == Group::Daily2 ? d.Button7 : d.Button8;
}

// Builds the exact text a save sends, with ids counted from 1: {133, 9} gives two resources, id 1
// with value 133 and id 2 with value 9. The tests compare it as a string, so spacing and key order
// matter.
std::string changeBody(const std::vector<int>& values) {
  std::string text = R"({"id":"1","resources":[)";
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) text += ",";
    text += R"({"id":)" + std::to_string(k + 1) + R"(,"value":)" + std::to_string(values[k]) + "}";
  }
  return text + "]}";
}

// Each test makes its console as a local variable, so the console is gone before the server and
// the recorder are destroyed.
class ScheduleEditingTest : public ::testing::Test {
 protected:
  LiveServer server;
  ErrorRecorder errors;
};

// One console serves all cases, so each case also starts from whatever the previous one left in
// the dialog.
TEST_F(ScheduleEditingTest, SaveWritesTheGroupToInstanceOneOfItsObject) {
  LiveConsole c(server.port());
  TForm3& d = c.dialog();
  struct Case {
    const char* what;
    std::uint8_t circuit;
    Group group;
    double temperature;
    int startHour, startMinute, endHour, endMinute;
    int startDay, endDay;  // list items, -1 none
    const char* request;
    std::vector<int> values;
  };
  // Values are temperature, start hour and minute, end hour and minute, and for the weekly group
  // start and end day. A negative temperature is sent as 128 plus its size: -5 gives 133, -65
  // gives 193. Fractions are dropped first, so -5.5 also gives 133 and 20.9 gives 20. Days are the
  // list item plus one: items 2 and 6 give 3 and 7.
  const Case cases[] = {
      {"negative temperature, one-digit hour",
       1,
       Group::Daily1,
       -5,
       9,
       5,
       17,
       30,
       -1,
       -1,
       "kotel1/26247/1",
       {133, 9, 5, 17, 30}},
      {"circuit 4 still writes instance 1",
       4,
       Group::Daily1,
       65,
       0,
       0,
       10,
       0,
       -1,
       -1,
       "kotel1/26247/1",
       {65, 0, 0, 10, 0}},
      {"truncated toward zero before encoding",
       3,
       Group::Daily2,
       -5.5,
       23,
       59,
       0,
       0,
       -1,
       -1,
       "kotel1/26248/1",
       {133, 23, 59, 0, 0}},
      {"lowest temperature",
       2,
       Group::Daily2,
       -65,
       12,
       0,
       12,
       1,
       -1,
       -1,
       "kotel1/26248/1",
       {193, 12, 0, 12, 1}},
      {"no day chosen writes Monday",
       1,
       Group::Weekly,
       0,
       6,
       0,
       22,
       30,
       -1,
       -1,
       "kotel1/26249/1",
       {0, 6, 0, 22, 30, 1, 1}},
      {"days chosen",
       4,
       Group::Weekly,
       20.9,
       7,
       15,
       8,
       45,
       2,
       6,
       "kotel1/26249/1",
       {20, 7, 15, 8, 45, 3, 7}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const ScheduleGroup g = groupOf(d, k.group);
    OpenCircuitDialog(c.console, k.circuit);
    // The load has to come before the values are set: it enables the save button, and it would
    // overwrite the boxes if it came later.
    loadButton(d, k.group).click();
    ASSERT_TRUE(g.save.enabled());
    g.temperature.setValue(k.temperature);
    g.start.setTime(k.startHour, k.startMinute);
    g.end.setTime(k.endHour, k.endMinute);
    // The daily groups have no day lists, and their startDay is null.
    if (g.startDay != nullptr) {
      g.startDay->setItemIndex(k.startDay);
      g.endDay->setItemIndex(k.endDay);
    }
    // Drops the log entries of the load, so that what is read below comes from the save click.
    server.newRequests();

    g.save.click();

    ASSERT_TRUE(errors.texts.empty()) << errors.texts.front();
    const auto writes = server.newWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].request, k.request);
    EXPECT_EQ(writes[0].body, changeBody(k.values));
    EXPECT_EQ(writes[0].outcome, "ok");
    // Memo1 gets the body first, then the start and end times as the boxes show them.
    const std::vector<std::string> memo1{changeBody(k.values), g.start.text(), g.end.text()};
    EXPECT_EQ(c.main().Memo1.lines(), memo1);
    EXPECT_FALSE(c.main().Memo2.text().empty());
    // The save also puts the default into the boxes: they show Monday, the day sent as 1.
    if (g.startDay != nullptr && k.startDay < 0) {
      EXPECT_EQ(g.startDay->text(), "Понедельник");
      EXPECT_EQ(g.endDay->text(), "Понедельник");
    }
    EXPECT_TRUE(g.save.enabled());
  }
}

// The objects hold one change each: what circuit 2 saved is what circuit 4
// loads, kept at each circuit's own places.
TEST_F(ScheduleEditingTest, SavedChangeLoadsBackAtTheCircuitsPlaces) {
  // Circuit 2 saves a daily and a weekly change, then circuits 2 and 4 each load both. The objects
  // are shared, but every circuit has its own range in ParamImage, so the same bytes must turn up
  // at two different places.
  LiveConsole c(server.port());
  TForm3& d = c.dialog();
  const auto& image = c.console.state.ParamImage;
  OpenCircuitDialog(c.console, 2);
  d.Button6.click();
  d.ComboTrackBar5.setValue(-5);
  d.TimeEdit1.setTime(9, 5);
  d.TimeEdit3.setTime(17, 30);
  d.Button3.click();
  d.Button8.click();
  d.ComboTrackBar7.setValue(12);
  d.TimeEdit6.setTime(10, 0);
  d.TimeEdit5.setTime(0, 0);
  d.ComboEdit1.setItemIndex(2);
  d.ComboEdit2.setItemIndex(6);
  d.Button5.click();
  ASSERT_TRUE(errors.texts.empty()) << errors.texts.front();

  for (const std::uint8_t n : {std::uint8_t{2}, std::uint8_t{4}}) {
    SCOPED_TRACE(int(n));
    OpenCircuitDialog(c.console, n);
    // Empties the log backlog, so the two loads below are the only calls counted.
    server.newRequests();
    d.Button6.click();
    d.Button8.click();
    const auto reads = server.newRequests();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].request, "kotel1/26247/1");
    EXPECT_EQ(reads[1].request, "kotel1/26249/1");
    EXPECT_EQ(reads[0].kind, 0);

    EXPECT_EQ(d.ComboTrackBar5.value(), -5);
    EXPECT_EQ(d.TimeEdit1.text(), "9:05");
    EXPECT_EQ(d.TimeEdit3.text(), "17:30");
    EXPECT_EQ(d.ComboTrackBar7.value(), 12);
    EXPECT_EQ(d.TimeEdit6.text(), "10:00");
    EXPECT_EQ(d.TimeEdit5.text(), "0:00");
    EXPECT_EQ(d.ComboEdit1.text(), "Среда");
    EXPECT_EQ(d.ComboEdit2.text(), "Воскресенье");
    // Five bytes per circuit from 88 + 5 * n: 98 to 102 for circuit 2, 108 to 112 for circuit 4.
    const std::vector<int> daily(image.begin() + 88 + 5 * n, image.begin() + 93 + 5 * n);
    EXPECT_EQ(daily, (std::vector<int>{133, 9, 5, 17, 30}));
    // The weekly change is split in the image. Temperature, start time and start day take four
    // bytes from 40 + 4 * n, which is 48 for circuit 2 and 56 for circuit 4.
    const std::vector<int> weeklyStart(image.begin() + 40 + 4 * n, image.begin() + 44 + 4 * n);
    EXPECT_EQ(weeklyStart, (std::vector<int>{12, 10, 0, 3}));
    // End time and end day take three bytes from 64 + 3 * n: 70 for circuit 2, 76 for circuit 4.
    const std::vector<int> weeklyEnd(image.begin() + 64 + 3 * n, image.begin() + 67 + 3 * n);
    EXPECT_EQ(weeklyEnd, (std::vector<int>{0, 0, 7}));
    // The read ends like every read: memo cleared, poll timers running.
    EXPECT_EQ(c.main().Edit3.text(), "39");
    EXPECT_EQ(c.main().Memo2.lineCount(), 0u);
    EXPECT_TRUE(c.main().Timer1.enabled());
    EXPECT_TRUE(c.main().Timer2.enabled());
  }
  // Circuit 3 never loaded: its places are untouched.
  EXPECT_EQ(image[88 + 15], 0);
  // 40 + 4 * 3 is the first weekly place of circuit 3, between the ranges of circuits 2 and 4.
  EXPECT_EQ(image[40 + 12], 0);
}

// The server allows reads without a login, so the three loads succeed; only the missing
// authorization keeps the save buttons off.
TEST_F(ScheduleEditingTest, WithoutAuthorizationALoadFillsTheGroupButSaveStaysDisabled) {
  LiveConsole c(server.port(), /*authorize=*/false);
  TForm3& d = c.dialog();
  OpenCircuitDialog(c.console, 1);
  d.Button6.click();
  d.Button7.click();
  d.Button8.click();
  EXPECT_EQ(d.ComboTrackBar5.value(), 15);  // the simulator's night setback
  EXPECT_EQ(d.TimeEdit1.text(), "22:00");
  EXPECT_EQ(d.ComboEdit1.text(), "Пятница");
  for (kit::Button* b : {&d.Button3, &d.Button4, &d.Button5}) EXPECT_FALSE(b->enabled());
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(ScheduleEditingTest, FailedCallsAreShownAndLeaveTheDialogAsItWas) {
  LiveConsole c(server.port());
  TForm3& d = c.dialog();
  OpenCircuitDialog(c.console, 1);
  d.Button6.click();
  d.ComboTrackBar5.setValue(-5);
  d.TimeEdit1.setTime(9, 5);
  d.TimeEdit3.setTime(17, 30);
  const std::string expected = changeBody({133, 9, 5, 17, 30});
  // Stopped only after the load, which had to succeed to enable Button3. The fixture's destructor
  // calls stop() again, so stop() must bear a second call.
  server.stop();

  d.Button3.click();

  ASSERT_EQ(errors.texts.size(), 1u);
  EXPECT_FALSE(errors.texts.front().empty());
  // The body was already in Memo1; the time lines were not appended.
  EXPECT_EQ(c.main().Memo1.lines(), std::vector<std::string>{expected});
  EXPECT_TRUE(d.visible());
  EXPECT_TRUE(d.Button3.enabled());
  EXPECT_EQ(d.ComboTrackBar5.value(), -5);

  // A load on the dead server fails too and leaves the save button alone.
  d.Button7.click();
  // One error from the save and one from this load.
  EXPECT_EQ(errors.texts.size(), 2u);
  EXPECT_FALSE(d.Button4.enabled());
  EXPECT_TRUE(c.main().Timer1.enabled());
}

// Here the console's own connection is closed, unlike a stopped server behind an open one. The
// save must fail before it touches anything, even Memo1, which a save to a stopped server has
// already filled.
TEST_F(ScheduleEditingTest, WithConnectionClosedNothingChanges) {
  LiveConsole c(server.port());
  TForm3& d = c.dialog();
  OpenCircuitDialog(c.console, 1);
  d.Button8.click();
  // Each of these settings is a marker: a defaulted day, a rewritten memo or a restarted timer
  // would show in the checks below.
  d.ComboEdit1.setItemIndex(-1);
  c.main().Memo1.setText("before");
  c.main().Timer1.setEnabled(false);
  c.main().SQLConnection1.setConnected(false);

  d.Button5.click();  // save
  d.Button6.click();  // load

  EXPECT_EQ(errors.texts.size(), 2u);
  EXPECT_EQ(d.ComboEdit1.itemIndex(), -1);  // not set to Monday
  EXPECT_EQ(c.main().Memo1.text(), "before");
  EXPECT_FALSE(c.main().Timer1.enabled());
  // No load of this group ever succeeded, so its save button was never enabled.
  EXPECT_FALSE(d.Button3.enabled());
}

}  // namespace
}  // namespace dialogstest
