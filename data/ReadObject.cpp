/*
 * Exchanges one request for a reply with both timers stopped; apply borrows the text in Memo2,
 * which the scope guard clears on return, so it must copy what it keeps.
 */
#include "data/Readers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"
#include "link/DSClient1.h"

bool ReadObject(Console& console, const std::string& request, std::size_t expectedLines,
                bool showLineCount, const std::function<void(const kit::Memo& reply)>& apply) {
  TForm2& form = *console.Form2;
  serverlink::TSendRequestClient proxy(form.SQLConnection1.DBXConnection());
  form.Timer2.setEnabled(false);
  form.Timer1.setEnabled(false);
  if (!form.SQLConnection1.connected()) return false;

  // Runs on every way out from here on, also when the send or a value raised.
  struct Restart {
    TForm2& form;
    ~Restart() {
      form.Memo2.clearContent();
      form.Timer1.setEnabled(true);
      form.Timer2.setEnabled(true);
    }
  } restart{form};

  form.Memo2.setText(proxy.SendReq(request, "", 0));
  const std::size_t count = form.Memo2.lineCount();
  if (showLineCount) form.Edit3.setText(std::to_string(count));
  // Callers find values by line position alone, so a reply of another length is dropped before
  // apply stores anything.
  if (count != expectedLines) return false;
  apply(form.Memo2);
  return true;
}
