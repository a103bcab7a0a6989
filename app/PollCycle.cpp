// The console's heartbeat: one server request per poll tick by a fixed
// priority, the progress tick that redraws the cards between polls, and the
// monitoring button.
#include "app/MainWindowHandlers.h"
#include "data/AlarmSound.h"
#include "data/Readers.h"
#include "forms/AuthorizationWindow.h"
#include "forms/ConnectionErrorWindow.h"
#include "forms/Console.h"
#include "link/DSClient1.h"
#include "link/LinkError.h"

namespace {

constexpr std::int32_t kLinkLostAfter = 60;  // ticks without a complete clock read
constexpr std::int32_t kLinkLostHeld = 62;   // the counter once the lost state is entered
constexpr std::int32_t kProgressLimit = 5;
constexpr const char* kLinkLostText = "НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!";

// The one request of a poll tick, the first that applies.
void pollRequest(Console& console) {
  ConsoleState& s = console.state;
  TForm2& form = *console.Form2;
  for (std::uint8_t n = 1; n <= 5; ++n) {
    if (s.ReadRequests & (1u << n)) {
      ReadCircuitSettings(console, n);
      ShowCircuit(console, n);
      return;
    }
  }
  if (!s.EnteredPassword.empty() && s.AuthReply != kAuthPassed && !s.Authorized) {
    serverlink::TClass1Client proxy(form.SQLConnection1.DBXConnection());
    s.AuthReply = proxy.Auth(form.Edit1.text(), console.Form5->Edit1.text(), 0);
    s.Authorized = s.AuthReply == kAuthPassed;
    return;
  }
  if (s.ReadRequests & 1u) {
    ReadBoilerSettings(console);
    return;
  }
  if (s.ClockReadRequest == 1) {
    ReadClock(console);
    s.ClockReadRequest = 0;
    s.PollsSinceClock = 0;
    return;
  }
  ReadLiveReadings(console);
}

}  // namespace

void MainWindowHandlers::Timer1Timer() {
  ConsoleState& s = console.state;
  if (!s.Monitoring) return;
  s.CycleStep = 0;
  ProgressBar1.setValue(0);
  try {
    pollRequest(console);
  } catch (const std::exception& e) {
    // Any failure of the request is shown as a lost server: the operator
    // reconnects to resume. The error window says so; a network failure's
    // text is not what the operator acts on, but a refusal the server
    // explained is (a read that needs a login, say): the window shows it.
    Label4.setText(kNotConnectedText);
    Label4.setTextColor(kit::kRed);
    Timer1.setEnabled(false);
    Timer2.setEnabled(false);
    ProgressBar1.setValue(0);
    const auto* refusal = dynamic_cast<const serverlink::ServerRefusal*>(&e);
    console.Form6->Label2.setText(refusal ? refusal->what() : "");
    console.Form6->show();
  }
  if (s.PollsSinceClock <= kLinkLostAfter) {
    ++s.PollsSinceClock;
    ShowStatus(console);
    ShowCircuit(console, 5);
    return;
  }
  Label69.setText(kLinkLostText);
  for (kit::Label* line : {&Label34, &Label35, &Label36, &Label37}) line->setText("");
  if (s.PollsSinceClock == kLinkLostAfter + 1) {
    s.AlarmAcknowledged = false;
    s.PollsSinceClock = kLinkLostHeld;
  }
  if (!s.AlarmAcknowledged) {
    data::restartAlarmSound(MediaPlayer1);
  }
  Circle1.setVisible(true);
}

void MainWindowHandlers::Timer2Timer() {
  ConsoleState& s = console.state;
  if (s.CycleStep < kProgressLimit) ++s.CycleStep;
  Edit3.setText(std::to_string(s.CycleStep));
  ProgressBar1.setValue(s.CycleStep);
  ShowCircuit(console, s.CycleStep);
}

void MainWindowHandlers::Button6Click() {
  ConsoleState& s = console.state;
  if (!s.ConnectToggle) return;
  if (s.Monitoring) {
    s.Monitoring = false;
    Button6.setText("Остановлен");
    Timer2.setEnabled(false);
    return;
  }
  s.Monitoring = true;
  Button6.setText("Наблюдение");
  Timer2.setEnabled(true);
  s.PollsSinceClock = 0;
  s.ReadRequests = 255;
}
