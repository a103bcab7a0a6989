/*
 * Builds the circuit settings dialog from four group boxes, one for the general settings and three
 * for the temperature changes, with the exit button directly on the form. Local helpers fix the
 * sizes and fonts that the groups share, and the constructor's initializer list creates each
 * control inside its parent and binds it to a reference member. Ranges and texts given here are
 * only starting values: opening the dialog sets the range of ComboTrackBar1 and the text of Label1
 * by valve kind, and clears the schedule fields.
 */
#include "forms/CircuitSettingsWindow.h"
#include "forms/FormBuilder.h"

namespace {

const build::Look k16{16};

// The fixed width of 361 fits the two columns: a group at left 16 ends at 377, which leaves 15
// before the next at 392.
kit::GroupBox& group(kit::Form& form, const char* name, const char* caption, int left, int top,
                     int height) {
  auto& g = form.add<kit::GroupBox>(name);
  g.setBounds(left, top, 361, height);
  g.setFont(kit::Font{"Arial", 16});
  g.setText(caption);
  return g;
}

kit::TimeField& timeField(kit::Control& parent, const char* name, int left, int top) {
  auto& t = parent.add<kit::TimeField>(name);
  t.setBounds(left, top, 57, 22);
  return t;
}

kit::ComboEdit& dayList(kit::Control& parent, const char* name, int left, int top) {
  auto& c = parent.add<kit::ComboEdit>(name);
  c.setBounds(left, top, 100, 22);
  // The order carries meaning: loading selects day number - 1 and saving sends index + 1, so
  // "Среда" at index 2 is day 3. Reordering the items would store wrong days.
  c.setItems({"Понедельник", "Вторник", "Среда", "Четверг", "Пятница", "Суббота", "Воскресенье"});
  return c;
}

kit::Label& text(kit::Control& parent, const char* name, int left, int top, const char* caption) {
  return build::label(parent, name, left, top, 150, 22, k16, caption);
}

kit::Button& button(kit::Control& parent, const char* name, int left, int top,
                    const char* caption) {
  return build::button(parent, name, left, top, caption, 89, 22, 16);
}

}  // namespace

// The numbers in the control names do not follow the layout. The start and end times are TimeEdit6
// and TimeEdit5 for the weekly change, TimeEdit1 and TimeEdit3 for the first daily one, TimeEdit4
// and TimeEdit2 for the second.
TForm3::TForm3(Console& owner, kit::EventLoop& loop)
    : kit::Form("Form3", loop),
      console(owner),
      GroupBox1(group(*this, "GroupBox1", "Общие", 16, 16, 185)),
      Label1(build::label(GroupBox1, "Label1", 24, 16, 169, 57, k16)),
      ComboTrackBar1(build::numberBox(GroupBox1, "ComboTrackBar1", 184, 48, 1, 20, 1)),
      Label4(text(GroupBox1, "Label4", 24, 80, "Мин. температура °C")),
      ComboTrackBar2(build::numberBox(GroupBox1, "ComboTrackBar2", 184, 80, 0, 80, 15)),
      Label2(text(GroupBox1, "Label2", 24, 112, "Гистерезис °C")),
      ComboTrackBar3(build::numberBox(GroupBox1, "ComboTrackBar3", 184, 112, 1, 5, 1)),
      Label3(text(GroupBox1, "Label3", 24, 152, "Погодная кривая")),
      ComboTrackBar4(build::numberBox(GroupBox1, "ComboTrackBar4", 184, 152, 0, 14, 0)),
      Button2(button(GroupBox1, "Button2", 256, 152, "Сохранить")),
      GroupBox4(group(*this, "GroupBox4", "Недельное изменение", 392, 16, 185)),
      Label11(text(GroupBox4, "Label11", 24, 32, "Температура °C")),
      ComboTrackBar7(build::numberBox(GroupBox4, "ComboTrackBar7", 176, 32, -65, 65, 0)),
      Label12(text(GroupBox4, "Label12", 24, 72, "Начало")),
      TimeEdit6(timeField(GroupBox4, "TimeEdit6", 176, 75)),
      Label13(text(GroupBox4, "Label13", 24, 112, "Конец")),
      TimeEdit5(timeField(GroupBox4, "TimeEdit5", 176, 107)),
      ComboEdit1(dayList(GroupBox4, "ComboEdit1", 248, 72)),
      ComboEdit2(dayList(GroupBox4, "ComboEdit2", 248, 104)),
      Button8(button(GroupBox4, "Button8", 256, 32, "Загрузить")),
      Button5(button(GroupBox4, "Button5", 256, 144, "Сохранить")),
      GroupBox2(group(*this, "GroupBox2", "1 суточное изменение", 16, 216, 145)),
      Label5(text(GroupBox2, "Label5", 24, 32, "Температура °C")),
      ComboTrackBar5(build::numberBox(GroupBox2, "ComboTrackBar5", 184, 32, -65, 65, 0)),
      Label8(text(GroupBox2, "Label8", 24, 72, "Начало")),
      TimeEdit1(timeField(GroupBox2, "TimeEdit1", 184, 75)),
      Label6(text(GroupBox2, "Label6", 24, 112, "Конец")),
      TimeEdit3(timeField(GroupBox2, "TimeEdit3", 184, 107)),
      Button6(button(GroupBox2, "Button6", 256, 32, "Загрузить")),
      Button3(button(GroupBox2, "Button3", 256, 104, "Сохранить")),
      GroupBox3(group(*this, "GroupBox3", "2 суточное изменение", 392, 216, 145)),
      Label7(text(GroupBox3, "Label7", 24, 32, "Температура °C")),
      ComboTrackBar6(build::numberBox(GroupBox3, "ComboTrackBar6", 176, 32, -65, 65, 0)),
      Label9(text(GroupBox3, "Label9", 24, 72, "Начало")),
      TimeEdit4(timeField(GroupBox3, "TimeEdit4", 176, 75)),
      Label10(text(GroupBox3, "Label10", 24, 112, "Конец")),
      TimeEdit2(timeField(GroupBox3, "TimeEdit2", 176, 107)),
      Button7(button(GroupBox3, "Button7", 256, 32, "Загрузить")),
      Button4(button(GroupBox3, "Button4", 256, 104, "Сохранить")),
      Button1(build::button(*this, "Button1", 656, 368, "Выйти")) {
  setClientSize(769, 403);
  setBorderStyle(kit::BorderStyle::Single);
  // With the border icons off, the dialog is left through Button1, whose handler also turns on the
  // main window's Timer1 and Timer2.
  setBorderIcons({false, false, false});
  setStayOnTop(true);
  // Label1 gets its text at opening, and either wording may need more than one line, hence its
  // height of 57.
  Label1.setWordWrap(true);
  // The general settings' first three tracks have no step of their own: they
  // move in the boxes' whole numbers.
  for (kit::NumberBox* box : {&ComboTrackBar1, &ComboTrackBar2, &ComboTrackBar3}) {
    box->setFrequency(0);
  }
}
