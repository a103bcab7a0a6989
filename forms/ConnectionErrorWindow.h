#pragma once
// The notice shown when a poll's server call has failed.
#include "kit/Form.h"
#include "kit/SimpleControls.h"

class Console;

class TForm6 : public kit::Form {
 public:
  TForm6(Console& console, kit::EventLoop& loop);

  Console& console;
  kit::Label& Label1;
  kit::Button& Button1;
};
