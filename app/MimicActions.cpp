// The operator's actions on the diagram: double-clicks open the settings
// dialogs or switch the day type while monitoring is stopped; a click on the
// alarm indicator silences the sound.
#include "app/MainWindowHandlers.h"
#include "data/Readers.h"
#include "dialogs/CircuitDialogHandlers.h"
#include "forms/BoilerCircuitWindow.h"
#include "forms/Console.h"
#include "link/DSClient1.h"
#include "link/ExchangeFormat.h"

namespace {

void openBoilerDialog(Console& console) {
  ConsoleState& s = console.state;
  TForm2& form = *console.Form2;
  if (s.Monitoring || !form.SQLConnection1.connected()) return;
  TForm4& dialog = *console.Form4;
  // Shown before the read: the operator sees the old values until it ends.
  dialog.show();
  ReadBoilerSettings(console);
  dialog.setCaption("Настройки котлового контура");
  dialog.ComboTrackBar1.setValue(s.ParamImage[32]);
  dialog.ComboTrackBar2.setValue(s.ParamImage[152]);
  dialog.Button2.setEnabled(s.Authorized);
}

void openCircuit(Console& console, std::uint8_t n) {
  if (console.state.Monitoring) return;
  OpenCircuitDialog(console, n);
}

void acknowledgeAlarm(Console& console) { console.state.AlarmAcknowledged = true; }

}  // namespace

void MainWindowHandlers::Image3DblClick() { openBoilerDialog(console); }
void MainWindowHandlers::Image4DblClick() { openBoilerDialog(console); }
void MainWindowHandlers::Image9DblClick() { openCircuit(console, 1); }
void MainWindowHandlers::Image10DblClick() { openCircuit(console, 1); }
void MainWindowHandlers::Image15DblClick() { openCircuit(console, 2); }
void MainWindowHandlers::Image16DblClick() { openCircuit(console, 2); }
void MainWindowHandlers::Image20DblClick() { openCircuit(console, 3); }
void MainWindowHandlers::Image23DblClick() { openCircuit(console, 3); }
void MainWindowHandlers::Image21DblClick() { openCircuit(console, 4); }
void MainWindowHandlers::Image24DblClick() { openCircuit(console, 4); }
void MainWindowHandlers::Image22DblClick() { openCircuit(console, 5); }
void MainWindowHandlers::Image25DblClick() { openCircuit(console, 5); }

void MainWindowHandlers::Image26DblClick() {
  ConsoleState& s = console.state;
  if (s.Monitoring) return;
  // Empty until the boiler-circuit settings are read again: keeps a second
  // double-click from switching back before the first was read back.
  if (Label22.text().empty()) return;
  if (!s.Authorized) return;
  const bool weekdays = s.ParamImage[155] == 0;
  Label22.setText("");
  {
    serverlink::TSendRequestClient proxy(SQLConnection1.DBXConnection());
    Memo2.setText(
        proxy.SendReq(Edit1.text() + "/26245/0", serverlink::exchange::dayTypeBody(weekdays), 1));
  }
  s.ReadRequests |= 1u;
}

void MainWindowHandlers::Circle1Click() { acknowledgeAlarm(console); }
void MainWindowHandlers::Circle1DblClick() { acknowledgeAlarm(console); }
void MainWindowHandlers::Label38Click() { acknowledgeAlarm(console); }
void MainWindowHandlers::Label38DblClick() { acknowledgeAlarm(console); }
