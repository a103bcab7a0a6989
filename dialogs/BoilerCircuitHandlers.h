#pragma once
// The boiler-circuit dialog with its handlers: "Сохранить" and "Выйти".
#include "forms/BoilerCircuitWindow.h"

class BoilerCircuitHandlers : public TForm4 {
 public:
  BoilerCircuitHandlers(Console& console, kit::EventLoop& loop);

  void Button2Click();
  void Button1Click();
};
