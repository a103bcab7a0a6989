#pragma once
// One running console: its state and its five windows, created in the order
// the start-up gives them. Handlers reach each other through this object, as
// the platform's units reached each other's single form instances.
#include <filesystem>
#include <memory>

#include "app/ConsoleState.h"
#include "kit/EventLoop.h"
#include "link/Transport.h"

class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;

class Console {
 public:
  // programFolder: where the settings file and the alarm sound are kept.
  // transport: how the connection reaches the server; null for HTTP.
  Console(kit::EventLoop& loop, std::filesystem::path programFolder,
          std::unique_ptr<serverlink::Transport> transport = nullptr);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  kit::EventLoop& loop;
  const std::filesystem::path programFolder;
  ConsoleState state;

  std::unique_ptr<TForm2> Form2;
  std::unique_ptr<TForm3> Form3;
  std::unique_ptr<TForm4> Form4;
  std::unique_ptr<TForm5> Form5;
  std::unique_ptr<TForm6> Form6;
};
