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
  // The server's own text when it answered and refused the call, so that the
  // operator sees why; empty when it did not answer.
  kit::Label& Label2;
  kit::Button& Button1;
};
