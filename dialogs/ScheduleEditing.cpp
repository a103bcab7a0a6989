// Loading and saving the circuit's three temperature changes.
#include <array>
#include <string>
#include <utility>

#include "data/Readers.h"
#include "dialogs/CircuitDialogHandlers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"
#include "forms/ScheduleGroups.h"
#include "kit/Errors.h"
#include "link/DSClient1.h"

namespace {

namespace ex = serverlink::exchange;

// Hour and minute as the field shows them: "9:05" gives 9 and 5, "10:00"
// gives 10 and 0.
std::pair<int, int> shownTime(const kit::TimeField& field) {
  const std::string text = field.text();
  const std::size_t length = text.size();
  if (length != 4 && length != 5) throw kit::EConvertError("'" + text + "' is not a valid time");
  const std::size_t hourDigits = length - 3;
  const int hour = ex::toInteger(text.substr(0, hourDigits));
  const int minute = ex::toInteger(text.substr(hourDigits + 1, 2));
  return {hour, minute};
}

// A weekday list left empty means Monday, and shows it.
int dayNumber(kit::ComboEdit& list) {
  if (list.itemIndex() < 0) list.setItemIndex(0);
  return list.itemIndex() + 1;
}

void save(Console& console, const ScheduleGroup& group) {
  TForm2& main = *console.Form2;
  // Without a connection this fails before anything is touched.
  serverlink::TSendRequestClient proxy(main.SQLConnection1.DBXConnection());
  const auto [startHour, startMinute] = shownTime(group.start);
  const auto [endHour, endMinute] = shownTime(group.end);
  const int temperature = ex::encodeTemperature(group.temperature.value());
  std::string body;
  if (group.startDay != nullptr) {
    const int startDay = dayNumber(*group.startDay);
    const int endDay = dayNumber(*group.endDay);
    body = ex::weeklyChangeBody(
        std::array{temperature, startHour, startMinute, endHour, endMinute, startDay, endDay});
  } else {
    body = ex::dailyChangeBody(std::array{temperature, startHour, startMinute, endHour, endMinute});
  }
  main.Memo1.setText(body);
  const std::string request = ex::requestText(main.Edit1.text(), group.object);
  main.Memo2.setText(proxy.SendReq(request, body, 1));
  main.Memo1.addLine(group.start.text());
  main.Memo1.addLine(group.end.text());
}

// The save button is enabled even when the reply was incomplete, so that an
// authorized operator can write a change the control unit never had.
void load(Console& console, void (*read)(Console&, std::uint8_t), kit::Button& saveButton) {
  read(console, console.state.DialogCircuit);
  if (console.state.Authorized) saveButton.setEnabled(true);
}

}  // namespace

void CircuitDialogHandlers::Button6Click() { load(console, ReadDailyChange1, Button3); }
void CircuitDialogHandlers::Button7Click() { load(console, ReadDailyChange2, Button4); }
void CircuitDialogHandlers::Button8Click() { load(console, ReadWeeklyChange, Button5); }

void CircuitDialogHandlers::Button3Click() { save(console, dailyChange1Group(*this)); }
void CircuitDialogHandlers::Button4Click() { save(console, dailyChange2Group(*this)); }
void CircuitDialogHandlers::Button5Click() { save(console, weeklyChangeGroup(*this)); }
