#pragma once
// One running console: its state and its five windows, created in the order
// the start-up gives them. Handlers reach each other through this object, as
// the platform's units reached each other's single form instances.
#include <filesystem>
#include <memory>

#include "forms/AuthorizationWindow.h"
#include "forms/BoilerCircuitWindow.h"
#include "forms/CircuitSettingsWindow.h"
#include "forms/ConnectionErrorWindow.h"
#include "forms/ConsoleState.h"
#include "forms/MainWindow.h"
#include "kit/EventLoop.h"
#include "link/Transport.h"

class Console {
 public:
  // programFolder: where the settings file and the alarm sound are kept
  // (see userFolder).
  Console(kit::EventLoop& loop, std::filesystem::path programFolder);
  virtual ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Creates the five windows in the start-up's order and shows the main one.
  // The layers above pass their windows with handlers; plain windows serve
  // the readers and displays, which only read and write controls.
  // transport: how the connection reaches the server; null for HTTP.
  template <class Main = TForm2, class Circuit = TForm3, class Boiler = TForm4,
            class Login = TForm5, class Error = TForm6>
  void createWindows(std::unique_ptr<serverlink::Transport> transport = nullptr) {
    Form2 = std::make_unique<Main>(*this, loop, std::move(transport));
    Form3 = std::make_unique<Circuit>(*this, loop);
    Form4 = std::make_unique<Boiler>(*this, loop);
    Form5 = std::make_unique<Login>(*this, loop);
    Form6 = std::make_unique<Error>(*this, loop);
    Form2->show();
  }

  kit::EventLoop& loop;
  const std::filesystem::path programFolder;
  // The user's settings folder, where an installed program, whose own folder
  // is not writable, keeps its settings file; empty: none.
  std::filesystem::path userFolder;
  ConsoleState state;

  std::unique_ptr<TForm2> Form2;
  std::unique_ptr<TForm3> Form3;
  std::unique_ptr<TForm4> Form4;
  std::unique_ptr<TForm5> Form5;
  std::unique_ptr<TForm6> Form6;
};
