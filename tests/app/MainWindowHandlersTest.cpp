// The main window's handlers where a fault would hide: the guards of the
// diagram's double-clicks, the day-type switch, and failures of the server
// calls in the login step and the poll tick. A scripted transport stands in
// for the server, so that any call can be made to fail.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/ConsoleApp.h"
#include "app/MainWindowHandlers.h"
#include "kit/VirtualClock.h"
#include "link/FakeTransport.h"
#include "support/ConsoleHarness.h"
#include "support/ErrorRecorder.h"

namespace {

using linktest::Call;
using linktest::FakeTransport;

// One poll period of the virtual clock: advancing by it lets the poll timer fire once.
constexpr std::chrono::milliseconds kPoll{4000};
const std::string kNotConnected = "  СОЕДИНЕНИЕ С СЕРВЕРОМ ОТСУТСТВУЕТ";

// The console runs on a fake transport that logs each call and replies through a function the test
// can replace. No network and no real time are involved.
class MainWindowHandlersTest : public testing::Test {
 protected:
  MainWindowHandlersTest() {
    // failing is read at each call, so a test can connect normally and make the server fail from a
    // chosen moment on.
    transport->answer = [this](const Call& call) -> std::string {
      if (failing) throw std::runtime_error("сервер не отвечает");
      return call.methodName == "Auth" ? kAuthPassed : "";
    };
    // The login is the first part of the request path, hence k1/26245/0 in the expected calls.
    form.Edit1.setText("k1");
  }
  ~MainWindowHandlersTest() override { std::filesystem::remove_all(folder); }

  // Connected as the status panel does it, logged in, monitoring stopped so
  // that the diagram's actions are allowed.
  void connectStopped() {
    // The order matters: the press connects and shows the password window, Button2 logs in and
    // starts monitoring, and Button6 then stops it. The log is cleared at the end so that tests
    // count only their own calls.
    form.Panel1.mouseDown();
    console.Form5->Edit1.setText("пароль");
    console.Form5->Button2.click();
    form.Button6.click();
    ASSERT_FALSE(state.Monitoring);
    log.calls.clear();
  }
  // Turns the log into lines that are easy to compare: a SendReq with its path and body, any other
  // call by its name alone.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const Call& c : log.calls) {
      std::string line = c.methodName;
      if (c.methodName == "SendReq") {
        line += " " + std::get<std::string>(c.params[0]) + " " + std::get<std::string>(c.params[1]);
      }
      out.push_back(line);
    }
    return out;
  }

  testsupport::ErrorRecorder errors;
  FakeTransport::Log log;
  bool failing = false;
  // The order of these members matters. transport takes the raw pointer before owned is moved into
  // console, and it stays good because the move passes on ownership without moving the object.
  // form and state refer into console, so they come after it.
  std::unique_ptr<FakeTransport> owned = std::make_unique<FakeTransport>(log);
  FakeTransport* transport = owned.get();
  kit::VirtualClock clock;
  std::filesystem::path folder = datatest::freshFolder();
  ConsoleApp console{clock, folder, std::move(owned)};
  MainWindowHandlers& form = console.main();
  ConsoleState& state = console.state;
};

TEST_F(MainWindowHandlersTest, DoubleClicksOpenTheirDialogOnlyWhileMonitoringIsStopped) {
  struct Case {
    kit::StatePicture* picture;
    int circuit;  // 0: the boiler-circuit dialog
  };
  // Two pictures lead to each target: the boiler-circuit dialog and circuits 1 to 5.
  const Case cases[] = {{&form.Image3, 0},  {&form.Image4, 0},  {&form.Image9, 1},
                        {&form.Image10, 1}, {&form.Image15, 2}, {&form.Image16, 2},
                        {&form.Image20, 3}, {&form.Image23, 3}, {&form.Image21, 4},
                        {&form.Image24, 4}, {&form.Image22, 5}, {&form.Image25, 5}};
  connectStopped();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.picture->name());
    kit::Form& dialog = k.circuit == 0 ? static_cast<kit::Form&>(*console.Form4)
                                       : static_cast<kit::Form&>(*console.Form3);
    state.Monitoring = true;
    // No picture in the table has circuit 9, so a refused click that still changed the number
    // would show.
    state.DialogCircuit = 9;
    k.picture->dblClick();
    EXPECT_FALSE(dialog.visible()) << "refused while monitoring";
    EXPECT_EQ(state.DialogCircuit, 9);
    EXPECT_TRUE(log.calls.empty());

    state.Monitoring = false;
    k.picture->dblClick();
    EXPECT_TRUE(dialog.visible());
    // The boiler-circuit dialog has no circuit number, so for it only the opening is checked.
    if (k.circuit > 0) {
      EXPECT_EQ(state.DialogCircuit, k.circuit);
      EXPECT_EQ(console.Form3->caption(), "Настройки контура № " + std::to_string(k.circuit));
    }
    // Several cases share a dialog. Left open, it would fail the next case's check that a refused
    // click shows nothing.
    dialog.close();
    log.calls.clear();
  }
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(MainWindowHandlersTest, DayTypeSwitchHasThreeGuardsAndSetsTheReadRequestOnlyOnSuccess) {
  connectStopped();
  struct Case {
    const char* what;
    bool monitoring, authorized;
    const char* label;
    std::uint8_t dayType;  // ParamImage[155]
    bool fails;
    const char* sent;  // empty: nothing sent
    std::uint8_t requests;
    const char* labelAfter;
  };
  // The value sent is the opposite of the current day type: 0 sends "true" and 1 sends "false".
  // The label's text does not decide it; it only has to be non-empty.
  const char* weekdays = R"(SendReq k1/26245/0 {"id":"0","resources":[{"id":7,"value":"true"}]})";
  const char* holidays = R"(SendReq k1/26245/0 {"id":"0","resources":[{"id":7,"value":"false"}]})";
  // Each of the first three rows breaks one guard and meets the other two, so a dropped guard
  // fails its own row. In the last row the call is made but raises: the label stays empty and no
  // read is requested.
  const Case cases[] = {
      {"monitoring", true, true, "выходные", 1, false, "", 0, "выходные"},
      {"label empty", false, true, "", 1, false, "", 0, ""},
      {"not authorized", false, false, "выходные", 1, false, "", 0, "выходные"},
      {"day type 0 sends true", false, true, "выходные", 0, false, weekdays, 1, ""},
      {"day type 1 sends false", false, true, "будни", 1, false, holidays, 1, ""},
      {"server fails", false, true, "будни", 1, true, holidays, 0, ""},
  };
  std::string labelAtCall;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    state.Monitoring = k.monitoring;
    state.Authorized = k.authorized;
    state.ReadRequests = 0;
    state.ParamImage[155] = k.dayType;
    form.Label22.setText(k.label);
    failing = k.fails;
    // The label is emptied before the call: the server sees it empty.
    labelAtCall = "-";
    // Replaces the fixture's reply in order to catch the label at the moment of the call; after
    // the handler returns it could no longer be told when the label was emptied.
    transport->answer = [&](const Call&) -> std::string {
      labelAtCall = form.Label22.text();
      if (failing) throw std::runtime_error("сервер не отвечает");
      return "ok";
    };
    errors.texts.clear();
    log.calls.clear();

    form.Image26.dblClick();

    EXPECT_EQ(sent(), std::string(k.sent).empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{k.sent});
    // Without a call labelAtCall still holds its "-" marker, so it is compared only when something
    // was sent.
    if (!log.calls.empty()) {
      EXPECT_EQ(labelAtCall, "");
    }
    EXPECT_EQ(state.ReadRequests, k.requests);
    EXPECT_EQ(form.Label22.text(), k.labelAfter);
    EXPECT_EQ(errors.texts.size(), k.fails ? 1u : 0u);
  }
}

TEST_F(MainWindowHandlersTest, AuthRaisingInTheLoginStepLeavesTheTimersStopped) {
  form.Panel1.mouseDown();
  // Set after the press on the panel, so that the connection succeeds and Auth is the first call
  // to fail.
  failing = true;
  console.Form5->Edit1.setText("пароль");
  console.Form5->Button2.click();
  ASSERT_EQ(errors.texts.size(), 1u);
  EXPECT_EQ(errors.texts.front(), "сервер не отвечает");
  // Steps before the call took effect; the live read after it did not.
  EXPECT_FALSE(console.Form5->visible());
  EXPECT_TRUE(state.Monitoring);
  EXPECT_EQ(state.ReadRequests, 255);
  EXPECT_FALSE(state.Authorized);
  // The single call is Auth itself. The exception ends the login step there, before the live read
  // and the start of the poll timer.
  EXPECT_EQ(log.calls.size(), 1u);
  EXPECT_FALSE(form.Timer1.enabled());
  // Three periods, 12 seconds of virtual time, in which a running poll timer would have added
  // calls.
  clock.advance(kPoll * 3);
  EXPECT_EQ(log.calls.size(), 1u) << "nothing polls";
}

TEST_F(MainWindowHandlersTest, FailuresInThePollTickStopPollingAndKeepTheirRequests) {
  struct Case {
    const char* what;
    std::function<void(ConsoleState&)> prepare;
    const char* method;
    std::uint8_t clockRequestAfter;
  };
  const Case cases[] = {
      // The password was refused at login: the tick retries Auth.
      {"auth", [](ConsoleState& s) { s.AuthReply = "ОТКАЗ"; }, "Auth", 0},
      // A failed clock read leaves its request set for the next tick.
      {"clock read", [](ConsoleState& s) { s.ClockReadRequest = 1; }, "SendReq", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each round starts disconnected, so this press connects; the press at the end of the round
    // undoes it.
    form.Panel1.mouseDown();
    console.Form5->Edit1.setText("пароль");
    console.Form5->Button2.click();
    // The login leaves requests pending. They are cleared here so that the one set by prepare is
    // the only work the tick finds, and the single logged call can be matched to it.
    state.ReadRequests = 0;
    state.Authorized = false;
    state.AuthReply = kAuthPassed;
    k.prepare(state);
    // The tick counts before it calls the server, so 30 becomes 31 even though the call fails.
    state.PollsSinceClock = 30;
    failing = true;
    log.calls.clear();

    clock.advance(kPoll);

    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].methodName, k.method);
    EXPECT_TRUE(console.Form6->visible());
    EXPECT_EQ(form.Label4.text(), kNotConnected);
    EXPECT_FALSE(form.Timer1.enabled());
    EXPECT_FALSE(form.Timer2.enabled());
    EXPECT_FALSE(state.Authorized);
    EXPECT_EQ(state.ClockReadRequest, k.clockRequestAfter);
    EXPECT_EQ(state.PollsSinceClock, 31) << "no clock read reset the counter";
    EXPECT_TRUE(errors.texts.empty()) << "the error window says it, no message box";

    // Resuming monitoring after the failure restarts the progress tick only:
    // the poll tick waits for a reconnect.
    form.Button6.click();
    // The first click stops monitoring and this one resumes it.
    form.Button6.click();
    EXPECT_TRUE(state.Monitoring);
    EXPECT_TRUE(form.Timer2.enabled());
    EXPECT_FALSE(form.Timer1.enabled());
    // Two more periods must add no call: monitoring reads as on, but the poll timer is still
    // stopped.
    const auto calls = log.calls.size();
    clock.advance(kPoll * 2);
    EXPECT_EQ(log.calls.size(), calls);

    // Cleared before the next round, whose login needs a working server.
    failing = false;
    console.Form6->Button1.click();
    form.Panel1.mouseDown();  // disconnect
    // The failed clock read leaves its request at 1, which would otherwise carry over into a
    // following case.
    state.ClockReadRequest = 0;
  }
}

}  // namespace
