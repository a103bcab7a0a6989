// Raw exchanges with the dispatch server from the service page.
#include "app/MainWindowHandlers.h"
#include "link/DSClient1.h"

void MainWindowHandlers::Button3Click() {
  serverlink::TSendRequestClient proxy(SQLConnection1.DBXConnection());
  Memo2.setText(proxy.SendReq(Memo1.text(), "", 0));
}

void MainWindowHandlers::Button5Click() {
  // The whole memo travels as the request text, JSON lines included.
  serverlink::TSendRequestClient proxy(SQLConnection1.DBXConnection());
  Memo2.setText(proxy.SendReq(Memo1.text(), "", 1));
}

void MainWindowHandlers::Button4Click() {
  serverlink::TGetResponseClient proxy(SQLConnection1.DBXConnection());
  Memo2.setText(proxy.GetResp());
}
