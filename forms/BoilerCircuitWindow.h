#pragma once
// The boiler-circuit dialog's controls: set temperature and delay of the boiler circuit.
#include "kit/Form.h"
#include "kit/NumberBox.h"
#include "kit/SimpleControls.h"

class Console;

class TForm4 : public kit::Form {
 public:
  TForm4(Console& console, kit::EventLoop& loop);

  Console& console;
  kit::Label& Label1;
  kit::NumberBox& ComboTrackBar1;
  kit::Label& Label2;
  kit::NumberBox& ComboTrackBar2;
  kit::Button& Button2;
  kit::Button& Button1;
};
