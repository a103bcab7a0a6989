/*
 * Stores the typed password, starts monitoring and makes one authorization attempt before the
 * first live read. The outcome goes into the shared console state, where the poll tick finds it
 * and tries again while the server has not accepted the password.
 */
#include "app/AuthorizationHandlers.h"

#include <chrono>

#include "data/Readers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"
#include "link/DSClient1.h"

AuthorizationHandlers::AuthorizationHandlers(Console& owner, kit::EventLoop& loop)
    : TForm5(owner, loop) {
  Button2.onClick = [this] { Button2Click(); };
}

void AuthorizationHandlers::Button2Click() {
  ConsoleState& s = console.state;
  TForm2& main = *console.Form2;
  s.EnteredPassword = Edit1.text();
  // The edit keeps the password: the poll cycle's authorization retry reads
  // it from there.
  close();
  s.Monitoring = true;
  main.Button6.setText("Наблюдение");
  s.ReadRequests = 255;
  // An empty entry sends nothing, and the poll tick will not retry either.
  if (!s.EnteredPassword.empty()) {
    serverlink::TClass1Client proxy(main.SQLConnection1.DBXConnection());
    s.AuthReply = proxy.Auth(main.Edit1.text(), Edit1.text(), 0);
    s.Authorized = s.AuthReply == kAuthPassed;
  }
  eventLoop().processPendingEvents();
  eventLoop().sleep(std::chrono::milliseconds(100));
  ReadLiveReadings(console);
}
