// kaldora-console: creates the five windows in order, shows them through the
// Qt view and runs the event loop until the main window is closed.
#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "app/ConsoleApp.h"
#include "app/ConsoleConf.h"
#include "app/MainWindowHandlers.h"
#include "app/SettingsLocation.h"
#include "kit/Application.h"
#include "kit/Errors.h"
#include "view/Application.h"
#include "view/FormWindow.h"
#include "view/MessageBoxErrorDisplay.h"
#include "view/QtEventLoop.h"
#include "view/QtSoundOutput.h"

namespace view = kaldora::view;

int main(int argc, char* argv[]) {
  // A server that drops the connection must not end the console.
  std::signal(SIGPIPE, SIG_IGN);
  view::prepareEnvironment();
  QApplication application(argc, argv);
  view::prepareApplication();
  view::MessageBoxErrorDisplay errorDisplay;
  kit::setErrorDisplay(&errorDisplay);
  try {
    view::QtEventLoop loop;
    view::QtSoundOutput sound;
    const std::filesystem::path folder = QCoreApplication::applicationDirPath().toStdString();
    const ConsoleConf conf = loadConsoleConf(folder, std::cerr);
    ConsoleApp console(loop, folder, consoleTransport(conf));
    console.userFolder = userSettingsFolder();
    applyConsoleConf(conf, console.main().SQLConnection1.Params());
    console.Form2->MediaPlayer1.setOutput(&sound);

    std::vector<std::unique_ptr<view::FormWindow>> windows;
    for (kit::Form* form : std::initializer_list<kit::Form*>{
             console.Form2.get(), console.Form3.get(), console.Form4.get(), console.Form5.get(),
             console.Form6.get()}) {
      windows.push_back(std::make_unique<view::FormWindow>(*form));
    }
    windows.front()->setMainWindow(true);
    application.exec();
    console.Form2->MediaPlayer1.setOutput(nullptr);
    windows.clear();
  } catch (const kit::Exception&) {
    kit::showException(std::current_exception());
  } catch (...) {
    // Anything else is shown as the framework shows a foreign exception:
    // with an empty text.
    kit::showException(std::make_exception_ptr(kit::Exception("")));
  }
  kit::setErrorDisplay(nullptr);
  return 0;
}
