// Object 26244: the live readings onto the diagram, the output states, the
// request flags and the alarm words.
#include <array>
#include <cstdint>
#include <string>

#include "data/Readers.h"
#include "forms/Console.h"
#include "forms/MainWindow.h"
#include "link/ExchangeFormat.h"

namespace {

namespace ex = serverlink::exchange;

// Positions of the values in the reply.
enum Position : int {
  kOutdoor = 0,
  kBoilerFlow = 1,  // then circuits 1..5 at 2..6
  kOutputs1 = 7,
  kOutputs2 = 8,
  kAlarms = 9,
  kSensorFaults = 10,
};

constexpr std::uint8_t kAllSettings = 0xFF;
constexpr std::int32_t kSettingsChangedBit = 1 << 6;
constexpr std::int32_t kClockRequestBit = 1 << 7;

const std::string& lineAt(const kit::Memo& reply, int position) {
  return reply.line(static_cast<std::size_t>(ex::valueLine(position)));
}

void showOutdoor(TForm2& form, const std::string& line) {
  const ex::OutdoorTemperature t = ex::decodeOutdoorTemperature(ex::valueText(line));
  switch (t.kind) {
    case ex::OutdoorTemperature::Kind::NoValue:
      form.Label10.setText("");
      form.Label63.setText("");
      break;
    case ex::OutdoorTemperature::Kind::Negative:
      form.Label63.setText(t.text + "°C");
      form.Label10.setText("");
      break;
    case ex::OutdoorTemperature::Kind::Positive:
      form.Label10.setText(t.text + "°C");
      form.Label63.setText("");
      break;
  }
}

// A low byte of 127 and above marks a sensor without a reading: the label
// keeps what it showed.
void showFlow(kit::Label& label, const std::string& line) {
  if ((ex::readInteger(line) & 0xFF) < 127) label.setText(ex::valueText(line) + "°C");
}

void setOutput(ConsoleState& state, int k, std::int32_t word, int bit) {
  state.OutputState[static_cast<std::size_t>(k - 1)] = ((word >> bit) & 1) != 0 ? 1 : 0;
}

// The control unit reports boiler 1 and boiler 2 failing together as bits 0
// and 1; they become the kind "both boilers" (bit 3), and every kind k moves
// to bit k so that bit 0 stays free.
std::uint32_t alarmWord(std::int32_t value) {
  auto word = static_cast<std::uint32_t>(value);
  if ((word & 3u) == 3u) word = (word & 0xFFFCu) | 8u;
  return word << 1;
}

std::string outputDigit(const char* name, const ConsoleState& state, int k) {
  return std::string(name) + "=" +
         std::to_string(state.OutputState[static_cast<std::size_t>(k - 1)]);
}

void apply(TForm2& form, ConsoleState& state, const kit::Memo& reply) {
  showOutdoor(form, lineAt(reply, kOutdoor));

  const std::array<kit::Label*, 6> flows = {&form.Label1,  &form.Label2,  &form.Label56,
                                            &form.Label60, &form.Label61, &form.Label62};
  for (std::size_t i = 0; i < flows.size(); ++i) {
    showFlow(*flows[i], lineAt(reply, kBoilerFlow + static_cast<int>(i)));
  }

  const std::string& outputs1 = lineAt(reply, kOutputs1);
  form.Memo1.setText(ex::valueText(outputs1));
  const std::int32_t word1 = ex::readInteger(outputs1);
  for (int k = 1; k <= 8; ++k) setOutput(state, k, word1, k + 7);   // OUT1..8: bits 8..15
  for (int k = 9; k <= 16; ++k) setOutput(state, k, word1, k - 9);  // OUT9..16: bits 0..7

  const std::int32_t word2 = ex::readInteger(lineAt(reply, kOutputs2));
  for (int k = 17; k <= 22; ++k) setOutput(state, k, word2, k - 17);
  if ((word2 & kSettingsChangedBit) != 0) state.ReadRequests = kAllSettings;
  state.ClockReadRequest = (word2 & kClockRequestBit) != 0 ? 1 : 0;

  const std::uint32_t alarms = alarmWord(ex::readInteger(lineAt(reply, kAlarms)));
  // A new alarm state sounds again even if the last one was silenced.
  if (alarms != state.AlarmWord) state.AlarmAcknowledged = false;
  state.AlarmWord = alarms;

  state.SensorFaults = ex::readByte(lineAt(reply, kSensorFaults));

  form.Label27.setText(outputDigit("OUT1", state, 1));
  form.Label28.setText(outputDigit("OUT2", state, 2));
  form.Label29.setText(outputDigit("OUT17", state, 17));
  form.Label30.setText(outputDigit("OUT18", state, 18));
  form.Label31.setText(outputDigit("OUT19", state, 19));
  form.Label32.setText(outputDigit("OUT20", state, 20));
  form.Label33.setText(outputDigit("OUT8", state, 8));

  // The control unit answered: its link is good again.
  form.Label69.setText("");
}

}  // namespace

void ReadLiveReadings(Console& console) {
  TForm2& form = *console.Form2;
  ReadObject(console, ex::requestText(form.Edit1.text(), ex::Object::LiveReadings),
             static_cast<std::size_t>(ex::replyLineCount(ex::Object::LiveReadings)),
             /*showLineCount=*/false,
             [&](const kit::Memo& reply) { apply(form, console.state, reply); });
}
