/*
 * Lays out the password window as one row of prompt, masked entry and button; no click handler is
 * attached here, so pressing the plain window's button starts nothing.
 */
#include "forms/AuthorizationWindow.h"

#include "forms/FormBuilder.h"

TForm5::TForm5(Console& owner, kit::EventLoop& loop)
    : kit::Form("Form5", loop),
      console(owner),
      Label1(build::label(*this, "Label1", 16, 32, 145, 17, build::Look{16}, "ВВЕДИТЕ ПАРОЛЬ")),
      Edit1(build::edit(*this, "Edit1", 168, 32, 193, 22)),
      Button2(build::button(*this, "Button2", 376, 32, "Подключение", 112, 22)) {
  setCaption("АВТОРИЗАЦИЯ");
  setClientSize(532, 78);
  setBorderStyle(kit::BorderStyle::Single);
  setBorderIcons({false, false, false});
  setStayOnTop(true);
  Edit1.setPassword(true);
}
