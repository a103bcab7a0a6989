// The boiler-circuit dialog's "Сохранить" and "Выйти". Opening it is the main
// window's (a double-click on a boiler).
#include "dialogs/BoilerCircuitHandlers.h"

#include <cmath>
#include <string>

#include "data/Readers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"
#include "link/DSClient1.h"
#include "link/ExchangeFormat.h"

namespace {

int truncated(const kit::NumberBox& box) { return static_cast<int>(std::trunc(box.value())); }

}  // namespace

BoilerCircuitHandlers::BoilerCircuitHandlers(Console& owner, kit::EventLoop& loop)
    : TForm4(owner, loop) {
  Button2.onClick = [this] { Button2Click(); };
  Button1.onClick = [this] { Button1Click(); };
}

void BoilerCircuitHandlers::Button2Click() {
  namespace ex = serverlink::exchange;
  TForm2& main = *console.Form2;
  serverlink::TSendRequestClient proxy(main.SQLConnection1.DBXConnection());
  const std::string body =
      ex::boilerCircuitBody(truncated(ComboTrackBar1), truncated(ComboTrackBar2));
  const std::string request = ex::requestText(main.Edit1.text(), ex::Object::BoilerCircuit);
  main.Memo2.setText(proxy.SendReq(request, body, 1));
}

// The status shows the set temperature of the parameter image, i.e. what was
// read at opening, until the next read of the boiler circuit.
void BoilerCircuitHandlers::Button1Click() {
  close();
  ShowStatus(console);
}
