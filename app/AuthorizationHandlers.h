#pragma once
// The authorization window with its handler: "Подключение" authorizes and
// starts monitoring.
#include "forms/AuthorizationWindow.h"

class AuthorizationHandlers : public TForm5 {
 public:
  AuthorizationHandlers(Console& console, kit::EventLoop& loop);

  void Button2Click();
};
