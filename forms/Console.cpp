#include "forms/Console.h"

Console::Console(kit::EventLoop& eventLoop, std::filesystem::path folder)
    : loop(eventLoop), programFolder(std::move(folder)) {}

// The dialogs go before the main window, whose destruction disconnects.
Console::~Console() {
  Form6.reset();
  Form5.reset();
  Form4.reset();
  Form3.reset();
  Form2.reset();
}
