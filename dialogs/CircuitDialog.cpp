// Opening the circuit settings dialog, and its general settings: "Сохранить"
// and "Выйти".
#include <array>
#include <cmath>
#include <string>

#include "data/Readers.h"
#include "dialogs/CircuitDialogHandlers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"
#include "kit/Errors.h"
#include "link/DSClient1.h"
#include "link/ExchangeFormat.h"

namespace {

namespace ex = serverlink::exchange;

int truncated(const kit::NumberBox& box) { return static_cast<int>(std::trunc(box.value())); }

void resetSchedules(TForm3& f) {
  for (kit::NumberBox* box : {&f.ComboTrackBar5, &f.ComboTrackBar6, &f.ComboTrackBar7})
    box->setValue(0);
  f.ComboEdit1.setItemIndex(-1);
  f.ComboEdit2.setItemIndex(-1);
  for (kit::TimeField* time :
       {&f.TimeEdit1, &f.TimeEdit2, &f.TimeEdit3, &f.TimeEdit4, &f.TimeEdit5, &f.TimeEdit6}) {
    time->setTime(0, 0);
  }
}

// Valve kind 1 runs the circuit on the heating curve: resource 1 is then the
// outdoor temperature at which heating stops, and the minimum temperature and
// curve take part; otherwise resource 1 is the set temperature.
void applyValveKind(TForm3& f, std::uint8_t valveKind) {
  const bool curve = valveKind == 1;
  for (kit::Control* control : {static_cast<kit::Control*>(&f.ComboTrackBar2),
                                static_cast<kit::Control*>(&f.ComboTrackBar4)}) {
    control->setEnabled(curve);
    control->setVisible(curve);
  }
  f.Label3.setVisible(curve);
  f.Label4.setVisible(curve);
  if (curve) {
    f.Label1.setText("Отключение °C по температуре улицы");
    f.ComboTrackBar1.setMax(20);
    f.ComboTrackBar1.setMin(0);
  } else {
    f.Label1.setText("Заданная    температура °C");
    f.ComboTrackBar1.setMax(80);
    f.ComboTrackBar1.setMin(1);
  }
}

}  // namespace

CircuitDialogHandlers::CircuitDialogHandlers(Console& owner, kit::EventLoop& loop)
    : TForm3(owner, loop) {
  Button1.onClick = [this] { Button1Click(); };
  Button2.onClick = [this] { Button2Click(); };
  Button3.onClick = [this] { Button3Click(); };
  Button4.onClick = [this] { Button4Click(); };
  Button5.onClick = [this] { Button5Click(); };
  Button6.onClick = [this] { Button6Click(); };
  Button7.onClick = [this] { Button7Click(); };
  Button8.onClick = [this] { Button8Click(); };
}

void OpenCircuitDialog(Console& console, std::uint8_t n) {
  console.state.DialogCircuit = n;
  if (!console.Form2->SQLConnection1.connected()) return;
  // n indexes the parameter image below.
  if (n < 1 || n > 5) {
    throw kit::EInvalidOperation("Circuit number " + std::to_string(n) + " is outside 1..5");
  }
  TForm3& f = *console.Form3;
  const auto& image = console.state.ParamImage;
  f.Button3.setEnabled(false);
  f.Button4.setEnabled(false);
  f.Button5.setEnabled(false);
  f.setCaption("Настройки контура № " + std::to_string(n));
  resetSchedules(f);
  // The layout follows what was known before this opening's read.
  applyValveKind(f, image[256 + n]);
  // The control unit keeps no schedules for circuit 5. Disabling a group
  // greys out everything inside it; the children keep their own state, so
  // the save buttons stay as the opening left them.
  for (kit::GroupBox* group : {&f.GroupBox2, &f.GroupBox3, &f.GroupBox4}) group->setEnabled(n != 5);
  f.show();
  ReadCircuitSettings(console, n);
  f.ComboTrackBar1.setValue(image[32 + n]);
  f.ComboTrackBar2.setValue(image[n]);
  f.ComboTrackBar3.setValue(image[24 + n]);
  f.ComboTrackBar4.setValue(image[8 + n]);
  f.Button2.setEnabled(console.state.Authorized);
}

void CircuitDialogHandlers::Button2Click() {
  TForm2& main = *console.Form2;
  serverlink::TSendRequestClient proxy(main.SQLConnection1.DBXConnection());
  // Hidden boxes are written too, with what the opening set.
  const std::array<int, 4> values{truncated(ComboTrackBar1), truncated(ComboTrackBar2),
                                  truncated(ComboTrackBar3), truncated(ComboTrackBar4)};
  const std::string request =
      ex::circuitRequestText(main.Edit1.text(), console.state.DialogCircuit);
  main.Memo2.setText(proxy.SendReq(request, ex::circuitSettingsBody(values), 1));
}

void CircuitDialogHandlers::Button1Click() {
  TForm2& main = *console.Form2;
  main.Timer1.setEnabled(true);
  main.Timer2.setEnabled(true);
  close();
  ShowCircuit(console, console.state.DialogCircuit);
}
