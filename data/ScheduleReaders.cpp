// The reads of a circuit's three temperature changes. The control unit keeps
// them in instance 1 of their objects whichever circuit the dialog is open
// for; the values land at that circuit's places and in the dialog's group.
#include <algorithm>
#include <cstddef>
#include <string>

#include "data/Readers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"
#include "forms/ScheduleGroups.h"
#include "kit/Errors.h"

namespace {

namespace ex = serverlink::exchange;

// Where one change of a circuit is kept in ParamImage; days for the weekly
// change only.
struct Places {
  int temperature, startHour, startMinute, endHour, endMinute;
  int startDay = 0, endDay = 0;
};

// The places are computed from n; a number past 5 would run off the image.
void checkCircuit(std::uint8_t n) {
  if (n < 1 || n > 5) {
    throw kit::EInvalidOperation("Circuit number " + std::to_string(n) + " is outside 1..5");
  }
}

// Day number 1..7 to its list item, shown only when the stored byte is set.
// The item comes from the number read, not the byte: -1 or 257 must not
// wrap round to another day. Numbers past Sunday still show Sunday.
void showDay(kit::ComboEdit& list, std::uint8_t stored, std::int32_t number) {
  list.setItemIndex(stored > 0 ? std::clamp(number - 1, -1, 6) : -1);
}

void readChange(Console& console, const ScheduleGroup& group, const Places& places) {
  auto& image = console.state.ParamImage;
  const std::string request = ex::requestText(console.Form2->Edit1.text(), group.object);
  const auto lines = static_cast<std::size_t>(ex::replyLineCount(group.object));
  ReadObject(console, request, lines, true, [&](const kit::Memo& reply) {
    // Stores the low byte of resource id's value and returns its text.
    const auto store = [&](int place, int id) {
      const std::string& line = reply.line(static_cast<std::size_t>(ex::valueLine(id - 1)));
      image[static_cast<std::size_t>(place)] = ex::readByte(line);
      return ex::valueText(line);
    };
    store(places.temperature, 1);
    group.temperature.setValue(ex::temperatureFromByte(image[places.temperature]));
    const std::string startHour = store(places.startHour, 2);
    const std::string startMinute = store(places.startMinute, 3);
    group.start.setTimeText(startHour + ":" + startMinute + ":00");
    const std::string endHour = store(places.endHour, 4);
    const std::string endMinute = store(places.endMinute, 5);
    group.end.setTimeText(endHour + ":" + endMinute + ":00");
    if (group.startDay == nullptr) return;
    const std::int32_t startDay = ex::toInteger(store(places.startDay, 6));
    showDay(*group.startDay, image[places.startDay], startDay);
    const std::int32_t endDay = ex::toInteger(store(places.endDay, 7));
    showDay(*group.endDay, image[places.endDay], endDay);
  });
}

}  // namespace

void ReadDailyChange1(Console& console, std::uint8_t n) {
  checkCircuit(n);
  const int base = 88 + 5 * n;
  readChange(console, dailyChange1Group(*console.Form3),
             {base, base + 1, base + 2, base + 3, base + 4});
}

void ReadDailyChange2(Console& console, std::uint8_t n) {
  checkCircuit(n);
  const int base = 120 + 5 * n;
  readChange(console, dailyChange2Group(*console.Form3),
             {base, base + 1, base + 2, base + 3, base + 4});
}

void ReadWeeklyChange(Console& console, std::uint8_t n) {
  checkCircuit(n);
  const int start = 40 + 4 * n;
  const int end = 64 + 3 * n;
  readChange(console, weeklyChangeGroup(*console.Form3),
             {start, start + 1, start + 2, end, end + 1, start + 3, end + 2});
}
