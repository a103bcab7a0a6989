// Object 26246 instance n: the settings of circuit n into the parameter
// image, its name onto the diagram, then its card.
#include <array>
#include <cstdint>
#include <string>

#include "data/Readers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"
#include "kit/Errors.h"
#include "link/ExchangeFormat.h"

namespace {

namespace ex = serverlink::exchange;

// Where the integer value at each position goes: base of its circuit group
// in the parameter image. Position 4 (a flag) is not used.
struct Stored {
  int position;
  std::size_t base;
};
constexpr std::array<Stored, 8> kStored = {{
    {0, 32},   // set temperature or switch-off outdoor temperature
    {1, 0},    // minimum temperature
    {2, 24},   // hysteresis
    {3, 8},    // heating curve
    {5, 256},  // valve kind
    {6, 264},  // circuit kind
    {7, 272},  // pump present
    {8, 280},  // active temperature change
}};
constexpr int kNamePosition = 9;

kit::Label& nameLabel(TForm2& form, std::uint8_t n) {
  const std::array<kit::Label*, 5> labels = {&form.Label12, &form.Label40, &form.Label57,
                                             &form.Label58, &form.Label59};
  return *labels[n - 1u];
}

void apply(Console& console, std::uint8_t n, const kit::Memo& reply) {
  ConsoleState& state = console.state;
  for (const Stored& s : kStored) {
    const auto& line = reply.line(static_cast<std::size_t>(ex::valueLine(s.position)));
    state.ParamImage[s.base + n] = ex::readByte(line);
  }
  const auto& nameLine = reply.line(static_cast<std::size_t>(ex::valueLine(kNamePosition)));
  nameLabel(*console.Form2, n).setText(ex::decodeName(nameLine));
  ShowCircuit(console, n);
  state.ReadRequests = static_cast<std::uint8_t>(state.ReadRequests & ~(1u << n));
}

}  // namespace

void ReadCircuitSettings(Console& console, std::uint8_t n) {
  // Another number would store into the bytes of other settings, or beyond
  // the image; no caller has a reason to ask for it.
  if (n < 1 || n > 5) {
    throw kit::EInvalidOperation("Нет контура с номером " + std::to_string(n) +
                                 ": номер контура от 1 до 5");
  }
  ReadObject(console, ex::circuitRequestText(console.Form2->Edit1.text(), n),
             static_cast<std::size_t>(ex::replyLineCount(ex::Object::Circuit)),
             /*showLineCount=*/true, [&](const kit::Memo& reply) { apply(console, n, reply); });
}
