#pragma once
// The circuit settings dialog with its handlers: the general settings' save
// and exit, and the three temperature changes' loads and saves.
#include <cstdint>

#include "forms/CircuitSettingsWindow.h"

class CircuitDialogHandlers : public TForm3 {
 public:
  CircuitDialogHandlers(Console& console, kit::EventLoop& loop);

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();
  void Button8Click();
};

// Opens the dialog for circuit n (1..5).
void OpenCircuitDialog(Console& console, std::uint8_t n);
