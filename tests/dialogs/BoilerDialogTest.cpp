// The boiler-circuit dialog against a live dispatch server.
#include <gtest/gtest.h>

#include <string>

#include "LiveConsole.h"

namespace dialogstest {
namespace {

// Each test creates its LiveConsole as a local variable, so the console is destroyed before the
// server it is connected to.
class BoilerDialogTest : public ::testing::Test {
 protected:
  LiveServer server;
  ErrorRecorder errors;
};

TEST_F(BoilerDialogTest, SaveWritesBothValuesTruncatedAndTheNextOpeningReadsThemBack) {
  LiveConsole c(server.port());
  TForm4& d = c.boilerDialog();
  c.main().Image3.dblClick();  // opens and fills the dialog
  ASSERT_TRUE(d.visible());
  ASSERT_TRUE(d.Button2.enabled());
  struct Case {
    double setTemperature, delay;
    const char* body;
  };
  // Fractions are cut off, not rounded: 64.8 is written as 64 and 0.9 as 0.
  for (const Case& k :
       {Case{70, 30, R"({"id":"0","resources":[{"id":0,"value":70},{"id":1,"value":30}]})"},
        Case{64.8, 250, R"({"id":"0","resources":[{"id":0,"value":64},{"id":1,"value":250}]})"},
        Case{0, 0.9, R"({"id":"0","resources":[{"id":0,"value":0},{"id":1,"value":0}]})"}}) {
    SCOPED_TRACE(k.body);
    d.ComboTrackBar1.setValue(k.setTemperature);
    d.ComboTrackBar2.setValue(k.delay);
    // Discards what the opening or the previous round sent, so that the one write expected below
    // belongs to this save.
    server.newRequests();

    d.Button2.click();

    ASSERT_TRUE(errors.texts.empty()) << errors.texts.front();
    const auto writes = server.newWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].request, "kotel1/26245/0");
    EXPECT_EQ(writes[0].body, k.body);
    EXPECT_EQ(writes[0].outcome, "ok");
    EXPECT_FALSE(c.main().Memo2.text().empty());
    EXPECT_TRUE(d.visible());

    // Opening again reads the boiler circuit from the server, so the boxes show what was stored
    // there and not what was typed. Either boiler picture opens the same dialog.
    c.main().Image4.dblClick();
    EXPECT_EQ(d.ComboTrackBar1.value(), static_cast<int>(k.setTemperature));
    EXPECT_EQ(d.ComboTrackBar2.value(), static_cast<int>(k.delay));
  }
}

// Until the boiler circuit is read again the status shows what was read at
// opening, not what was just written.
TEST_F(BoilerDialogTest, ExitHidesAndRedrawsTheStatusFromTheImage) {
  LiveConsole c(server.port());
  TForm4& d = c.boilerDialog();
  c.main().Image3.dblClick();
  d.ComboTrackBar1.setValue(61);
  d.Button2.click();
  // Stopped by hand, so that an exit which restarts the timer would be noticed.
  c.main().Timer1.setEnabled(false);
  // Emptied so that the text found below must come from the redraw on exit.
  c.main().Label74.setText("");

  d.Button1.click();

  EXPECT_FALSE(d.visible());
  // 75 was read at opening; the 61 just saved went to the server but not into the image.
  EXPECT_EQ(c.main().Label74.text(), "Заданная температура: 75°C");
  EXPECT_FALSE(c.main().Timer1.enabled());  // this dialog leaves the timers alone
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(BoilerDialogTest, OpensWithSaveDisabledUnauthorizedAndNotAtAllUnconnected) {
  {
    // The inner block ends this console's connection before the request log is cleared and the
    // unconnected console is tried.
    LiveConsole c(server.port(), /*authorize=*/false);
    c.main().Image3.dblClick();
    EXPECT_TRUE(c.boilerDialog().visible());
    EXPECT_EQ(c.boilerDialog().ComboTrackBar1.value(), 75) << "filled all the same";
    EXPECT_FALSE(c.boilerDialog().Button2.enabled());
  }
  server.newRequests();
  LiveConsole c(server.port(), /*authorize=*/false, /*connect=*/false);
  c.main().Image4.dblClick();
  EXPECT_FALSE(c.boilerDialog().visible());
  EXPECT_TRUE(server.newRequests().empty());
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(BoilerDialogTest, FailedSaveIsShownAndTheDialogStaysOpen) {
  LiveConsole c(server.port());
  TForm4& d = c.boilerDialog();
  c.main().Image3.dblClick();
  // Stopped after the dialog was filled, so only the save meets the failure.
  server.stop();

  d.Button2.click();

  ASSERT_EQ(errors.texts.size(), 1u);
  EXPECT_FALSE(errors.texts.front().empty());
  EXPECT_TRUE(d.visible());
  EXPECT_EQ(d.ComboTrackBar1.value(), 75);
  // Exit redraws from values already in memory and needs no server.
  d.Button1.click();  // the way out still works
  EXPECT_FALSE(d.visible());
}

}  // namespace
}  // namespace dialogstest
