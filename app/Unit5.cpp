/*
 * Builds the authorization window and handles its button. A click stores the password in the
 * console state, turns monitoring on, tries to authorize once and ends with a live read.
 */
#include "app/Unit5.h"

#include <chrono>

#include "app/ClientForm.h"
#include "app/Console.h"
#include "app/FormBuilder.h"
#include "data/Unit1.h"
#include "link/DSClient1.h"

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
  Button2.onClick = [this] { Button2Click(); };
}

void TForm5::Button2Click() {
  ConsoleState& s = console.state;
  TForm2& main = *console.Form2;
  s.EnteredPassword = Edit1.text();
  // The edit keeps the password: the poll cycle's authorization retry reads
  // it from there.
  close();
  s.Monitoring = true;
  main.Button6.setText("Наблюдение");
  // Requests every settings read: the poll tick takes bits 1 to 5 as circuits and bit 0 as the
  // boiler, one per tick.
  s.ReadRequests = 255;
  if (!s.EnteredPassword.empty()) {
    serverlink::TClass1Client proxy(main.SQLConnection1.DBXConnection());
    s.AuthReply = proxy.Auth(main.Edit1.text(), Edit1.text(), 0);
    // Any other reply leaves this false, and the poll tick then repeats the call.
    s.Authorized = s.AuthReply == kAuthPassed;
  }
  // Lets queued window events run before the pause and the read hold up this thread.
  eventLoop().processPendingEvents();
  eventLoop().sleep(std::chrono::milliseconds(100));
  ReadLiveReadings(console);
}
