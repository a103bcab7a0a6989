#pragma once
// The console the program runs: its five windows with their handlers bound.
#include <filesystem>
#include <memory>

#include "forms/Console.h"

class MainWindowHandlers;

class ConsoleApp : public Console {
 public:
  ConsoleApp(kit::EventLoop& loop, std::filesystem::path programFolder,
             std::unique_ptr<serverlink::Transport> transport = nullptr);

  MainWindowHandlers& main();
};
