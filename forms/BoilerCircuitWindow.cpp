/*
 * Lays out the boiler-circuit dialog as two rows, each with a label, a bounded number box and a
 * button. The click handlers come from a derived class, which cuts both box values to whole
 * numbers when it saves them.
 */
#include "forms/BoilerCircuitWindow.h"
#include "forms/FormBuilder.h"

TForm4::TForm4(Console& owner, kit::EventLoop& loop)
    : kit::Form("Form4", loop),
      console(owner),
      Label1(build::label(*this, "Label1", 24, 0, 145, 49, build::Look{16},
                          "Заданная температура °C")),
      ComboTrackBar1(build::numberBox(*this, "ComboTrackBar1", 160, 24, 0, 99, 0)),
      Label2(build::label(*this, "Label2", 24, 80, 145, 17, build::Look{16}, "Задержка")),
      ComboTrackBar2(build::numberBox(*this, "ComboTrackBar2", 160, 80, 0, 250, 0)),
      Button2(build::button(*this, "Button2", 264, 24, "Сохранить", 89, 22, 16)),
      Button1(build::button(*this, "Button1", 264, 80, "Выйти", 89, 22, 16)) {
  setCaption("Настройки котлового контура");
  setClientSize(379, 131);
  setBorderStyle(kit::BorderStyle::Single);
  setBorderIcons({false, false, false});
  setStayOnTop(true);
  // Label1 is 49 high against Label2's 17, which gives its longer caption room to wrap.
  Label1.setWordWrap(true);
}
