#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <thread>

#include "LiveConsole.h"
#include "support/DispatchdProcess.h"

namespace {

using apptest::LiveConsole;
using apptest::LiveServer;
using apptest::Ms;
using testsupport::DispatchdProcess;

constexpr Ms kPoll{4000};
const std::string kLost = "НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!";

class PollCycle : public testing::Test {
 protected:
  void ticks(int n) {
    for (int i = 0; i < n; ++i) clock.advance(kPoll);
  }

  // The console's display once a call to the server failed: red status line,
  // the error window (with the server's text when it refused the call),
  // timers stopped and nothing polled until the operator reconnects.
  void expectServerLost(LiveConsole& c, const std::string& refusal = "") {
    EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ ОТСУТСТВУЕТ");
    EXPECT_EQ(c.form.Label4.textColor(), 0xFFFF0000u);
    EXPECT_FALSE(c.form.Timer1.enabled());
    EXPECT_FALSE(c.form.Timer2.enabled());
    EXPECT_TRUE(c.console.Form6->visible());
    EXPECT_EQ(c.console.Form6->Label2.text(), refusal);
    EXPECT_TRUE(c.form.SQLConnection1.connected()) << "the connection is not closed";
    const int counted = c.state.PollsSinceClock;
    ticks(5);
    EXPECT_EQ(c.state.PollsSinceClock, counted) << "nothing polls";
    c.console.Form6->Button1.click();
    EXPECT_FALSE(c.console.Form6->visible());
    EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ ОТСУТСТВУЕТ");
  }

  // Disconnect, connect and the password, as the operator resumes.
  static void reconnect(LiveConsole& c) {
    c.form.Panel1.mouseDown();
    EXPECT_FALSE(c.form.SQLConnection1.connected());
    c.connectAndLogIn(datatest::kPassword);
    EXPECT_TRUE(c.form.Timer1.enabled());
  }

  apptest::Recorder errors;
  std::filesystem::path serverFolder = datatest::freshFolder();
  kit::VirtualClock clock;
  std::unique_ptr<LiveServer> server = std::make_unique<LiveServer>(serverFolder);
};

std::string r(const char* object) { return std::string("SendReq ") + datatest::kLogin + object; }

TEST_F(PollCycle, LoginThenSettingsThenLiveReadingsWithClockReadsOnRequest) {
  LiveConsole c(clock, server->port());
  c.connectAndLogIn(datatest::kPassword);
  EXPECT_TRUE(c.state.Authorized);
  EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ УСТАНОВЛЕНО");
  EXPECT_FALSE(c.console.Form5->visible());
  EXPECT_TRUE(c.form.Timer1.enabled());
  EXPECT_EQ(clock.slept(), Ms(100)) << "pause before the first live read";

  ticks(22);
  std::vector<std::string> expected = {"Auth",        r("/26244/0"), r("/26246/1"), r("/26246/2"),
                                       r("/26246/3"), r("/26246/4"), r("/26246/5"), r("/26245/0")};
  // The simulator raises the clock flag on every 15th live reading of a
  // session: the login's read and thirteen more, then one with the flag.
  for (int i = 0; i < 14; ++i) expected.push_back(r("/26244/0"));
  expected.push_back(r("/26243/0"));
  // The clock read asks for the next settings read of the rotation, which
  // wraps from 6 to the boiler circuit.
  expected.push_back(r("/26245/0"));
  EXPECT_EQ(server->calls(), expected);
  EXPECT_EQ(c.state.PollsSinceClock, 2) << "reset by the clock read, then two ticks counted";

  // The diagram is alive: outdoor temperature, clock, cards with names.
  EXPECT_FALSE(c.form.Label10.text().empty() && c.form.Label63.text().empty());
  EXPECT_FALSE(c.form.Label24.text().empty());
  EXPECT_FALSE(c.form.Label25.text().empty());
  EXPECT_FALSE(c.form.Label12.text().empty());
  EXPECT_FALSE(c.form.Label59.text().empty());
  EXPECT_EQ(c.form.Image8.itemIndex(), 1) << "card 1 configured";
  EXPECT_EQ(c.form.Label72.text(), "Котельная");
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(PollCycle, RefusedPasswordIsRetriedEveryTickAndTheLinkLostAfter61) {
  // Polling on while refused needs reads without a login.
  server.reset();
  server = std::make_unique<LiveServer>(serverFolder, 0, /*anonymousRead=*/true);
  LiveConsole c(clock, server->port());
  c.connectAndLogIn("wrong");
  EXPECT_FALSE(c.state.Authorized);
  ticks(5);  // circuits 1..5 first
  for (int i = 0; i < 56; ++i) {
    ticks(1);
    ASSERT_EQ(server->calls().back(), "Auth") << "tick " << i;
    ASSERT_TRUE(c.form.Label69.text().empty()) << "tick " << i;
  }
  // 61 ticks counted; the next one declares the link lost. The lockout that
  // began after five refusals still answered with a refusal text, never an
  // error: the console kept polling.
  ticks(1);
  EXPECT_EQ(c.form.Label69.text(), kLost);
  EXPECT_TRUE(c.form.Circle1.visible());
  EXPECT_TRUE(c.form.Timer1.enabled());
  EXPECT_FALSE(c.console.Form6->visible());
  EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ УСТАНОВЛЕНО");
  EXPECT_NE(c.state.AuthReply, kAuthPassed);
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(PollCycle, TwoConsolesOnOneControllerBothSeeClockRequests) {
  LiveConsole a(clock, server->port());
  LiveConsole b(clock, server->port());
  a.connectAndLogIn(datatest::kPassword);
  clock.advance(Ms(1500));  // the second operator logs in a little later
  b.connectAndLogIn(datatest::kPassword);
  ticks(100);
  const auto sessions = server->sessions();
  ASSERT_EQ(sessions.size(), 2u);
  for (const auto& session : sessions) {
    const auto calls = server->calls(session);
    EXPECT_GE(std::count(calls.begin(), calls.end(), r("/26243/0")), 5) << session;
  }
  for (LiveConsole* c : {&a, &b}) {
    EXPECT_TRUE(c->form.Label69.text().empty());
    EXPECT_LE(c->state.PollsSinceClock, 16);
  }
}

// Ways a controller goes quiet: it stops asking for clock reads, it does not
// answer at all (through the LwM2M gateway: the server's answer times out),
// or it is not registered with the LwM2M server; for the last two the server
// sends replies of the other shape.
struct Quiet {
  const char* name;
  const char* field;
};

class LostController : public PollCycle, public testing::WithParamInterface<Quiet> {};

TEST_P(LostController, IsDeclaredLostAfterTheSixtyFirstTickAndRecovers) {
  LiveConsole c(clock, server->port());
  c.connectAndLogIn(datatest::kPassword);
  ticks(10);
  server->controller().control({{"alarmBits", 4}});
  server->controller().control({{GetParam().field, false}});
  for (int i = 0; i < 80 && c.state.PollsSinceClock < 61; ++i) ticks(1);
  ASSERT_EQ(c.state.PollsSinceClock, 61);
  EXPECT_TRUE(c.form.Label69.text().empty()) << "counter at 61 still shows the status";
  c.form.Circle1.click();  // an acknowledged alarm is armed again by the lost link
  const int playsBefore = c.form.MediaPlayer1.playCount();
  ticks(1);
  EXPECT_EQ(c.form.Label69.text(), kLost);
  for (kit::Label* line : {&c.form.Label34, &c.form.Label35, &c.form.Label36, &c.form.Label37}) {
    EXPECT_EQ(line->text(), "") << line->name();
  }
  EXPECT_EQ(c.state.PollsSinceClock, 62);
  EXPECT_TRUE(c.form.Circle1.visible());
  EXPECT_EQ(c.form.MediaPlayer1.fileName(), "БКС.wav");
  EXPECT_EQ(c.form.MediaPlayer1.playCount(), playsBefore + 1);
  ticks(3);
  EXPECT_EQ(c.form.MediaPlayer1.playCount(), playsBefore + 4) << "restarted every tick";
  c.form.Label38.click();
  ticks(2);
  EXPECT_EQ(c.form.MediaPlayer1.playCount(), playsBefore + 4) << "silenced";

  EXPECT_TRUE(errors.texts.empty());
  EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ УСТАНОВЛЕНО");

  server->controller().control({{GetParam().field, true}});
  for (int i = 0; i < 16 && c.state.PollsSinceClock == 62; ++i) ticks(1);
  ASSERT_EQ(c.state.PollsSinceClock, 1)
      << "a clock read reset the counter, the tick counted itself";
  ticks(3);
  EXPECT_TRUE(c.form.Label69.text().empty());
  EXPECT_EQ(c.form.Label34.text(), "Авария давления") << "alarm lines back";
}

INSTANTIATE_TEST_SUITE_P(PollCycle, LostController,
                         testing::Values(Quiet{"NoClockRequests", "clockRequests"},
                                         Quiet{"Unreachable", "reachable"},
                                         Quiet{"Unregistered", "registered"}),
                         [](const testing::TestParamInfo<Quiet>& item) {
                           return std::string(item.param.name);
                         });

TEST_F(PollCycle, StoppedServerStopsPollingUntilDisconnectAndConnect) {
  LiveConsole c(clock, server->port());
  c.connectAndLogIn(datatest::kPassword);
  ticks(8);
  const unsigned short port = server->port();
  server.reset();
  ticks(1);
  const int counted = c.state.PollsSinceClock;
  expectServerLost(c);

  server = std::make_unique<LiveServer>(serverFolder, port);
  reconnect(c);
  ticks(1);
  EXPECT_EQ(c.state.PollsSinceClock, counted + 1) << "counters kept over a reconnect";
  EXPECT_EQ(server->calls().back(), r("/26246/1")) << "every settings object read again";
}

// The server program killed while a poll waits for its answer (stopped first,
// so that the kill lands inside the call).
TEST_F(PollCycle, ServerKilledInTheMiddleOfAPollIsLostAndAReconnectResumes) {
  std::optional<DispatchdProcess> process(std::in_place, serverFolder);
  const unsigned short port = process->port();
  LiveConsole c(clock, port);
  c.connectAndLogIn(datatest::kPassword);
  ticks(8);
  process->signal(SIGSTOP);
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    process->kill();
  });
  ticks(1);
  killer.join();
  const int counted = c.state.PollsSinceClock;
  expectServerLost(c);

  process.emplace(serverFolder, port);
  reconnect(c);
  ticks(1);
  EXPECT_EQ(c.state.PollsSinceClock, counted + 1) << "counters kept over a reconnect";
  EXPECT_TRUE(c.form.Timer1.enabled());
  EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ УСТАНОВЛЕНО");
}

// A hung server (SIGSTOP): the poll's call gives up at the call timeout, the
// console shows the lost server and blocks no more; after SIGCONT a reconnect
// resumes.
TEST_F(PollCycle, HungServerCostsOneCallTimeoutThenShowsTheServerLost) {
  DispatchdProcess process(serverFolder);
  LiveConsole c(clock, process.port());
  c.connectAndLogIn(datatest::kPassword);
  ticks(8);
  process.signal(SIGSTOP);
  ticks(1);
  const int counted = c.state.PollsSinceClock;
  expectServerLost(c);  // five more ticks: none of them calls
  process.signal(SIGCONT);
  reconnect(c);
  ticks(1);
  EXPECT_EQ(c.state.PollsSinceClock, counted + 1);
  EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ УСТАНОВЛЕНО");
}

// A restart loses the sessions. The server answers a read that names an
// unknown session with a fresh anonymous one, so the console's reads go on
// and it shows no lost server: the operator sees nothing of the restart.
TEST_F(PollCycle, RestartedServerLosesTheSessionAndReadsGoOnAnonymously) {
  LiveConsole c(clock, server->port());
  c.connectAndLogIn(datatest::kPassword);
  ticks(8);
  const unsigned short port = server->port();
  const auto before = server->sessions();
  const int counted = c.state.PollsSinceClock;
  server.reset();
  server = std::make_unique<LiveServer>(serverFolder, port, /*anonymousRead=*/true);
  ticks(3);
  EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ УСТАНОВЛЕНО");
  EXPECT_TRUE(c.form.Timer1.enabled());
  EXPECT_FALSE(c.console.Form6->visible());
  EXPECT_TRUE(c.state.Authorized) << "the console still believes it is logged in";
  EXPECT_TRUE(errors.texts.empty());
  std::vector<std::string> fresh;
  for (const auto& session : server->sessions()) {
    if (std::find(before.begin(), before.end(), session) == before.end()) fresh.push_back(session);
  }
  ASSERT_EQ(fresh.size(), 1u) << "one new session after the restart";
  const auto calls = server->calls(fresh[0]);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Auth"), 0) << "no automatic login";
  EXPECT_EQ(c.state.PollsSinceClock, counted + 3) << "its reads go on";
}

// Without reads for anyone (the default), a console that is not logged in is
// refused its reads: the first read's refusal is shown at once, and the first
// tick's stops the cycle with the server's text in the error window, so that
// the operator knows the server is there and wants the password.
TEST_F(PollCycle, WithoutALoginTheServersRefusalIsShownInTheErrorWindow) {
  for (const std::string password : {"", "wrong"}) {
    LiveConsole c(clock, server->port());
    errors.texts.clear();
    c.connectAndLogIn(password);
    EXPECT_FALSE(c.state.Authorized) << password;
    ASSERT_EQ(errors.texts.size(), 1u) << password;
    EXPECT_NE(errors.texts[0].find("needs a session authorized"), std::string::npos)
        << errors.texts[0];
    ticks(1);
    expectServerLost(c, errors.texts[0]);
    reconnect(c);
    ticks(1);
    EXPECT_TRUE(c.state.Authorized);
    EXPECT_FALSE(c.console.Form6->visible());
    EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ УСТАНОВЛЕНО") << password;
  }
}

TEST_F(PollCycle, AlarmsRotateAndAcknowledgementHoldsUntilTheWordChanges) {
  LiveConsole c(clock, server->port());
  c.connectAndLogIn(datatest::kPassword);
  ticks(6);  // settings read
  // Raw bits 2 and 4: pressure alarm (kind 3) and make-up alarm (kind 5).
  server->controller().control({{"alarmBits", 0x14}});
  ticks(1);
  EXPECT_EQ(c.state.AlarmWord, 0x28u);
  EXPECT_TRUE(c.form.Circle1.visible());
  EXPECT_EQ(c.form.Label38.text(), "2");
  std::vector<std::string> headlines;
  for (int i = 0; i < 4; ++i) {
    headlines.push_back(c.form.Label34.text());
    ticks(1);
  }
  EXPECT_EQ(headlines, (std::vector<std::string>{"Авария давления", "Авария подпитки",
                                                 "Авария давления", "Авария подпитки"}));
  const int plays = c.form.MediaPlayer1.playCount();
  EXPECT_GT(plays, 3);
  c.form.Circle1.click();
  ticks(3);
  EXPECT_EQ(c.form.MediaPlayer1.playCount(), plays) << "acknowledged";
  server->controller().control({{"alarmBits", 0x04}});
  ticks(1);
  EXPECT_EQ(c.form.MediaPlayer1.playCount(), plays + 1) << "a new alarm state arms the sound";
  EXPECT_EQ(c.form.Label38.text(), "1");
  server->controller().control({{"alarmBits", 0}});
  ticks(1);
  EXPECT_FALSE(c.form.Circle1.visible());
  EXPECT_EQ(c.form.Label35.text(), "\t\tАварийных сообщений нет");
}

TEST_F(PollCycle, MonitoringButtonStopsAndResumes) {
  LiveConsole c(clock, server->port());
  c.form.Button6.click();
  EXPECT_EQ(c.form.Button6.text(), "") << "not connected: nothing";
  c.connectAndLogIn(datatest::kPassword);
  ticks(8);
  c.form.Button6.click();
  EXPECT_FALSE(c.state.Monitoring);
  EXPECT_EQ(c.form.Button6.text(), "Остановлен");
  const auto seen = server->calls().size();
  const int step = c.state.CycleStep;
  ticks(3);
  EXPECT_EQ(server->calls().size(), seen) << "a stopped cycle sends nothing";
  EXPECT_EQ(c.state.CycleStep, step);
  c.form.Button6.click();
  EXPECT_EQ(c.form.Button6.text(), "Наблюдение");
  EXPECT_EQ(c.state.ReadRequests, 255);
  EXPECT_EQ(c.state.PollsSinceClock, 0);
  ticks(1);
  EXPECT_EQ(server->calls().back(), r("/26246/1"));
}

TEST_F(PollCycle, ProgressTickStepsCardsOneToFourBetweenPolls) {
  LiveConsole c(clock, server->port());
  c.connectAndLogIn(datatest::kPassword);
  ticks(7);
  std::vector<std::string> steps;
  for (int i = 0; i < 4; ++i) {
    clock.advance(Ms(900));
    steps.push_back(c.form.Edit3.text());
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(c.form.ProgressBar1.value(), 4);
}

}  // namespace
