// The boiler-circuit dialog's "Сохранить" and "Выйти". Opening it is the main
// window's (a double-click on a boiler).
#include "dialogs/Unit4.h"

#include <cmath>
#include <string>

#include "app/ClientForm.h"
#include "app/Console.h"
#include "data/Unit1.h"
#include "link/DSClient1.h"
#include "link/ExchangeFormat.h"

namespace {

int truncated(const kit::NumberBox& box) { return static_cast<int>(std::trunc(box.value())); }

}  // namespace

void TForm4::Button2Click() {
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
void TForm4::Button1Click() {
  close();
  ShowStatus(console);
}
