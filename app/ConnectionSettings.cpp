// The settings page, the settings file and the connect toggle on the status
// panel.
#include <filesystem>

#include "app/MainWindowHandlers.h"
#include "app/SettingsLocation.h"
#include "forms/AuthorizationWindow.h"
#include "forms/Console.h"

namespace {

// Where a save writes the settings file.
std::filesystem::path settingsFile(const Console& console) {
  return settingsFileToSave(console.programFolder, console.userFolder);
}

// Fills the edits and the echo labels from the settings file through Memo3.
// A file of fewer than four lines stops with the list-index error, the edits
// filled so far keeping their new texts.
void loadSettings(TForm2& form, const std::filesystem::path& file) {
  form.Memo3.loadFromFile(file);
  form.Edit1.setText(form.Memo3.line(0));
  form.Edit2.setText(form.Memo3.line(1));
  form.Edit4.setText(form.Memo3.line(2));
  form.Edit5.setText(form.Memo3.line(3));
  form.Label72.setText(form.Edit5.text());
  form.Label19.setText(form.Edit2.text());
}

}  // namespace

void MainWindowHandlers::TabControl1Change() {
  if (TabControl1.tabIndex() != 1) return;
  if (const auto file = settingsFileToRead(console.programFolder, console.userFolder)) {
    loadSettings(*this, *file);
  }
}

void MainWindowHandlers::Button1Click() {
  Memo3.clearContent();
  Memo3.addLine(Edit1.text());
  Memo3.addLine(Edit2.text());
  Memo3.addLine(Edit4.text());
  Memo3.addLine(Edit5.text());
  Label72.setText(Edit5.text());
  Label19.setText(Edit2.text());
  Memo3.saveToFile(settingsFile(console));
}

void MainWindowHandlers::Panel1MouseDown() {
  ConsoleState& s = console.state;
  if (const auto file = settingsFileToRead(console.programFolder, console.userFolder)) {
    loadSettings(*this, *file);
    // The host name is the sixth entry: replace it there, keeping six.
    SQLConnection1.Params().remove(5);
    SQLConnection1.Params().add("HostName=" + Edit4.text());
  }
  s.ConnectToggle = !s.ConnectToggle;
  SQLConnection1.setConnected(s.ConnectToggle);
  if (SQLConnection1.connected()) {
    console.Form5->Edit1.setText("");
    s.Authorized = false;
    console.Form5->show();
    Label4.setText(kConnectedText);
    Label4.setTextColor(kit::kDarkGreen);
    s.ReadRotation = 6;
  } else {
    console.Form5->close();
    Label4.setText(kNotConnectedText);
    Label4.setTextColor(kit::kRed);
    Timer1.setEnabled(false);
    Timer2.setEnabled(false);
    ProgressBar1.setValue(0);
  }
}
