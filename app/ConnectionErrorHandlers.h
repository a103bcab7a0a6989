#pragma once
// The connection-error notice with its handler: "ОК" closes it.
#include "forms/ConnectionErrorWindow.h"

class ConnectionErrorHandlers : public TForm6 {
 public:
  ConnectionErrorHandlers(Console& console, kit::EventLoop& loop);

  void Button1Click();
};
