/*
 * Exposes the dialog's controls as public references, so that the code that opens the dialog and
 * reads or saves its schedules can reach them by name. Click handlers are added by a derived
 * class.
 */
#pragma once
// The circuit settings dialog's controls: the general settings of one circuit and its
// three temperature changes.
#include <cstdint>

#include "kit/ComboEdit.h"
#include "kit/Form.h"
#include "kit/NumberBox.h"
#include "kit/SimpleControls.h"
#include "kit/TimeField.h"

// A forward declaration is enough for a reference, and forms/Console.h itself includes this
// header, so including it here would be circular.
class Console;

class TForm3 : public kit::Form {
 public:
  TForm3(Console& console, kit::EventLoop& loop);

  Console& console;

  // Members are initialized in the order declared here, so each group box must stand before the
  // controls that take it as parent.
  kit::GroupBox& GroupBox1;
  kit::Label& Label1;
  kit::NumberBox& ComboTrackBar1;
  kit::Label& Label4;
  kit::NumberBox& ComboTrackBar2;
  kit::Label& Label2;
  kit::NumberBox& ComboTrackBar3;
  kit::Label& Label3;
  kit::NumberBox& ComboTrackBar4;
  kit::Button& Button2;

  kit::GroupBox& GroupBox4;
  kit::Label& Label11;
  kit::NumberBox& ComboTrackBar7;
  kit::Label& Label12;
  kit::TimeField& TimeEdit6;
  kit::Label& Label13;
  kit::TimeField& TimeEdit5;
  kit::ComboEdit& ComboEdit1;
  kit::ComboEdit& ComboEdit2;
  kit::Button& Button8;
  kit::Button& Button5;

  kit::GroupBox& GroupBox2;
  kit::Label& Label5;
  kit::NumberBox& ComboTrackBar5;
  kit::Label& Label8;
  kit::TimeField& TimeEdit1;
  kit::Label& Label6;
  kit::TimeField& TimeEdit3;
  kit::Button& Button6;
  kit::Button& Button3;

  kit::GroupBox& GroupBox3;
  kit::Label& Label7;
  kit::NumberBox& ComboTrackBar6;
  kit::Label& Label9;
  kit::TimeField& TimeEdit4;
  kit::Label& Label10;
  kit::TimeField& TimeEdit2;
  kit::Button& Button7;
  kit::Button& Button4;

  kit::Button& Button1;
};
