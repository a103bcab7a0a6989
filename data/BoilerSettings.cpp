// Object 26245: the boiler-circuit settings into the parameter image, with
// the parts of the diagram that depend on them alone.
#include <cstdint>

#include "data/Readers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"
#include "link/ExchangeFormat.h"

namespace {

namespace ex = serverlink::exchange;

// Resource ids (= positions) and where they are kept.
constexpr int kSetTemperature = 0, kDelay = 1, kBoilers = 4, kBoilerKind = 5, kReserve = 6,
              kDayType = 7;
constexpr std::size_t kSetTemperatureByte = 32, kDelayByte = 152, kReserveByte = 154,
                      kDayTypeByte = 155, kBoilerKindByte = 256, kBoilersByte = 264;

constexpr const char* kWeekdaysText = "    \"Будни\"";
constexpr const char* kWeekendText = "\"Выходные\"";

const std::string& lineAt(const kit::Memo& reply, int position) {
  return reply.line(static_cast<std::size_t>(ex::valueLine(position)));
}

// Boilers and their pumps at rest; the status display draws them running.
void showBoilers(TForm2& form, std::uint8_t boilers) {
  int first = 0, second = 0;
  switch (boilers) {
    case 0:
      break;
    case 1:
      first = 1;
      break;
    case 2:
      first = second = 1;
      break;
    default:
      return;  // not a number of boilers: leave the pictures
  }
  form.Image3.setItemIndex(first);
  form.Image4.setItemIndex(second);
  form.Image5.setItemIndex(first);
  form.Image6.setItemIndex(second);
}

void apply(TForm2& form, ConsoleState& state, const kit::Memo& reply) {
  auto& image = state.ParamImage;
  image[kSetTemperatureByte] = ex::readByte(lineAt(reply, kSetTemperature));
  image[kDelayByte] = ex::readByte(lineAt(reply, kDelay));
  image[kBoilersByte] = ex::readByte(lineAt(reply, kBoilers));
  image[kBoilerKindByte] = ex::readByte(lineAt(reply, kBoilerKind));
  image[kReserveByte] = ex::readBoolean(lineAt(reply, kReserve)) ? 1 : 0;
  image[kDayTypeByte] = ex::readBoolean(lineAt(reply, kDayType)) ? 1 : 0;

  showBoilers(form, image[kBoilersByte]);
  form.Image11.setItemIndex(image[kReserveByte] == 1 ? 1 : 0);
  form.Label22.setText(image[kDayTypeByte] == 1 ? kWeekdaysText : kWeekendText);

  state.ReadRequests = static_cast<std::uint8_t>(state.ReadRequests & ~1u);
}

}  // namespace

void ReadBoilerSettings(Console& console) {
  TForm2& form = *console.Form2;
  ReadObject(console, ex::requestText(form.Edit1.text(), ex::Object::BoilerCircuit),
             static_cast<std::size_t>(ex::replyLineCount(ex::Object::BoilerCircuit)),
             /*showLineCount=*/true,
             [&](const kit::Memo& reply) { apply(form, console.state, reply); });
}
