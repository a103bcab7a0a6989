// Object 26243: the controller's clock at the top of the diagram. Each clock
// read also requests one settings read in rotation, so that every settings
// object is refreshed now and then without the operator asking.
#include <cstdint>
#include <string>

#include "data/Readers.h"
#include "data/WeekdayNames.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"
#include "kit/Utf8.h"
#include "link/ExchangeFormat.h"

namespace {

namespace ex = serverlink::exchange;

constexpr int kDate = 0, kTime = 1, kWeekday = 2;
// Hours and minutes of the controller's "hh:mm:ss".
constexpr std::size_t kTimeLength = 5;
// 0 boiler circuit, 1..5 circuits.
constexpr std::uint8_t kLastRotation = 5;

const std::string& lineAt(const kit::Memo& reply, int position) {
  return reply.line(static_cast<std::size_t>(ex::valueLine(position)));
}

void advanceRotation(ConsoleState& state) {
  ++state.ReadRotation;
  if (state.ReadRotation > kLastRotation) state.ReadRotation = 0;
  state.ReadRequests = static_cast<std::uint8_t>(state.ReadRequests | (1u << state.ReadRotation));
}

void apply(TForm2& form, ConsoleState& state, const kit::Memo& reply) {
  form.Label26.setText(ex::readQuoted(lineAt(reply, kDate)));
  form.Label24.setText(kit::utf8::left(ex::readQuoted(lineAt(reply, kTime)), kTimeLength));

  const std::string& dayLine = lineAt(reply, kWeekday);
  const auto day = static_cast<std::uint8_t>(ex::readInteger(dayLine) & 0xFF);
  form.Label25.setText(day >= 1 && day <= 7 ? std::string(data::WeekdayNames[day])
                                            : ex::valueText(dayLine));
  state.PollsSinceClock = 0;
}

}  // namespace

void ReadClock(Console& console) {
  TForm2& form = *console.Form2;
  // The rotation steps whenever the request proxy can be built, also when
  // the read then finds the connection not open; a closed connection fails
  // before anything is touched.
  if (form.SQLConnection1.DBXConnection() != nullptr) advanceRotation(console.state);
  ReadObject(console, ex::requestText(form.Edit1.text(), ex::Object::Clock),
             static_cast<std::size_t>(ex::replyLineCount(ex::Object::Clock)),
             /*showLineCount=*/true,
             [&](const kit::Memo& reply) { apply(form, console.state, reply); });
}
