#pragma once
// The authorization window's controls: the operator types the password and
// presses "Подключение".
#include "kit/Edit.h"
#include "kit/Form.h"
#include "kit/SimpleControls.h"

class Console;

class TForm5 : public kit::Form {
 public:
  TForm5(Console& console, kit::EventLoop& loop);

  Console& console;
  kit::Label& Label1;
  kit::Edit& Edit1;
  kit::Button& Button2;
};
