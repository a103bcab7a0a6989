// The boiler-circuit and circuit settings readers against a dispatch server
// whose controller answers from a script.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "data/Readers.h"
#include "kit/Errors.h"
#include "kit/Utf8.h"
#include "support/ServerHarness.h"

namespace {

using datatest::replyText;
using datatest::ScriptedHarness;

// Set temperature, delay, two flags, boilers, boiler kind, reserve, day type.
std::vector<std::string> boilerValues() {
  // Tests overwrite single entries by index, so the order has to match the order in which the
  // reader takes them: v[0] goes to byte 32, v[1] to 152, v[4] to 264, v[5] to 256, v[6] to 154
  // and v[7] to 155.
  return {"75", "30", "false", "true", "2", "2", "true", "true"};
}

// Set, minimum, hysteresis, curve, flag, valve kind, circuit kind, pump,
// change, name.
std::vector<std::string> circuitValues(const std::string& name = "\"\"") {
  // For circuit n the entries land at bytes 32+n, n, 24+n and 8+n, then, after the flag, at 256+n,
  // 264+n, 272+n and 280+n. The name goes to a label, not into these bytes.
  return {"18", "25", "2", "6", "false", "2", "0", "1", "4", name};
}

// A coded name as the control unit sends it: capitals are their own codes
// (low 8 bits 16..47), '1' is the blank and '2'..';' the digits.
std::string coded(const std::u32string& codes) { return "\"" + kit::utf8::encode(codes) + "\""; }

// GoogleTest builds a new fixture for each test, so no bytes, labels or scripted replies carry
// over. Checks for an untouched 0 in ParamImage depend on that.
struct SettingsReaders : testing::Test {
  ScriptedHarness h;

  std::array<int, 4> boilerItems() const {
    // Image3 and Image5 belong to boiler 1, Image4 and Image6 to boiler 2, so one boiler in
    // service reads as 1, 0, 1, 0.
    return {h.form.Image3.itemIndex(), h.form.Image4.itemIndex(), h.form.Image5.itemIndex(),
            h.form.Image6.itemIndex()};
  }
};

TEST_F(SettingsReaders, BoilerSettingsStoredAndShown) {
  // Bit 0 requests the boiler circuit and bit n requests circuit n. Bit 5 is set as well to show
  // that this read leaves another request pending.
  h.state.ReadRequests = 0b100001;
  auto v = boilerValues();
  v[0] = "300";  // stored as its low 8 bits
  v[1] = "-1";
  h.controller->push(replyText(v));
  ReadBoilerSettings(h.console);

  EXPECT_EQ(h.controller->reads(), std::vector<std::string>{"k1/26245/0"});
  const auto& pi = h.state.ParamImage;
  // 300 - 256 = 44; in the same way -1 becomes 255 in byte 152. Out-of-range numbers wrap and do
  // not raise an error.
  EXPECT_EQ(pi[32], 44);
  EXPECT_EQ(pi[152], 255);
  EXPECT_EQ(pi[264], 2);
  EXPECT_EQ(pi[256], 2);
  EXPECT_EQ(pi[154], 1);
  EXPECT_EQ(pi[155], 1);
  EXPECT_EQ(boilerItems(), (std::array<int, 4>{1, 1, 1, 1}));
  EXPECT_EQ(h.form.Image11.itemIndex(), 1);
  EXPECT_EQ(h.form.Label22.text(), "    \"Будни\"");
  EXPECT_EQ(h.state.ReadRequests, 0b100000);  // only bit 0 cleared
  // Edit3 shows the number of lines in the reply; 43 is the complete count for the boiler
  // settings.
  EXPECT_EQ(h.form.Edit3.text(), "43");
  EXPECT_EQ(h.form.Memo2.lineCount(), 0u);
  EXPECT_TRUE(h.timersRunning());
}

TEST_F(SettingsReaders, BoilerPicturesReserveAndDayType) {
  struct Case {
    const char *boilers, *reserve, *dayType;
    std::array<int, 4> items;  // before: all 2
    int image11;
    const char* label22;
  };
  // Only the exact text true selects the reserve boiler or the working-day caption. Other
  // capitals, added quotes or a 1 all count as false.
  const Case cases[] = {
      {"0", "true", "true", {0, 0, 0, 0}, 1, "    \"Будни\""},
      {"1", "false", "false", {1, 0, 1, 0}, 0, "\"Выходные\""},
      {"2", "True", "True", {1, 1, 1, 1}, 0, "\"Выходные\""},
      {"3", "\"true\"", "1", {2, 2, 2, 2}, 0, "\"Выходные\""},  // not a count: pictures kept
  };
  for (const Case& c : cases) {
    for (kit::StatePicture* p : {&h.form.Image3, &h.form.Image4, &h.form.Image5, &h.form.Image6}) {
      // Item 2 is not a result of counts 0 to 2, so finding it afterwards proves the picture was
      // not touched.
      p->setItemIndex(2);
    }
    auto v = boilerValues();
    v[4] = c.boilers;
    v[6] = c.reserve;
    v[7] = c.dayType;
    h.controller->push(replyText(v));
    ReadBoilerSettings(h.console);
    EXPECT_EQ(boilerItems(), c.items) << c.boilers;
    // A count of 3 is stored like the others, although it leaves the pictures as they were.
    EXPECT_EQ(h.state.ParamImage[264], std::stoi(c.boilers));
    EXPECT_EQ(h.form.Image11.itemIndex(), c.image11) << c.reserve;
    EXPECT_EQ(h.form.Label22.text(), c.label22) << c.dayType;
  }
}

TEST_F(SettingsReaders, IncompleteBoilerReplyKeepsTheRequest) {
  h.state.ReadRequests = 0b1;
  h.form.Label22.setText("старое");
  const std::string complete = replyText(boilerValues());
  // One reply is a line short (42) and the other a line too long (44). The reader takes neither,
  // so the line count must match exactly.
  for (const std::string& reply : {complete.substr(0, complete.rfind('\n')), complete + "\n}"}) {
    h.controller->push(reply);
    ReadBoilerSettings(h.console);
    EXPECT_EQ(h.state.ReadRequests, 0b1);
    // Still the initial 0: the line count is checked before the first value is stored.
    EXPECT_EQ(h.state.ParamImage[32], 0);
    EXPECT_EQ(h.form.Label22.text(), "старое");
    EXPECT_TRUE(h.timersRunning());
  }
  EXPECT_EQ(h.form.Edit3.text(), "44");  // the count is shown all the same

  // Not an integer on the line of the boiler count: what came before stays.
  auto v = boilerValues();
  // Index 4 lies in the middle of the reply, so the conversion fails after bytes 32 and 152 are
  // written and before byte 256 is. The stored part is not rolled back, but the request bit stays
  // set, so the read is still due.
  v[4] = "два";
  h.controller->push(replyText(v));
  EXPECT_THROW(ReadBoilerSettings(h.console), kit::EConvertError);
  EXPECT_EQ(h.state.ParamImage[32], 75);
  EXPECT_EQ(h.state.ParamImage[152], 30);
  EXPECT_EQ(h.state.ParamImage[256], 0);
  EXPECT_EQ(h.state.ReadRequests, 0b1);
  EXPECT_EQ(h.form.Label22.text(), "старое");
  EXPECT_TRUE(h.timersRunning());
}

TEST_F(SettingsReaders, CircuitReadTouchesOnlyItsOwnBytes) {
  // The filler 0x77 (119) differs from every value in the reply, so a stray write shows up in the
  // byte-by-byte comparison below.
  h.state.ParamImage.fill(0x77);
  h.state.ReadRequests = 0b111111;
  auto v =
      circuitValues(coded(U"\u041E\u0422\u041E\u041F\u041B\u0415\u041D\u0418\u0415"
                          U"13"));
  v[0] = "300";
  h.controller->push(replyText(v));
  ReadCircuitSettings(h.console, 3);

  EXPECT_EQ(h.controller->reads(), std::vector<std::string>{"k1/26246/3"});
  // Starts as all filler, then takes the eight bytes of circuit 3, for example 32+3 = 35 for the
  // set temperature and 256+3 = 259 for the valve kind.
  auto expected = std::array<std::uint8_t, 300>{};
  expected.fill(0x77);
  expected[35] = 44;  // 300
  expected[3] = 25;
  expected[27] = 2;
  expected[11] = 6;
  expected[259] = 2;
  expected[267] = 0;
  expected[275] = 1;
  expected[283] = 4;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(h.state.ParamImage[i], expected[i]) << "byte " << i;
  }
  EXPECT_EQ(h.form.Label57.text(), "ОТОПЛЕНИЕ 1");
  // The card is redrawn from the values just stored: two-way valve, pump.
  EXPECT_EQ(h.form.Image17.itemIndex(), 1);
  EXPECT_EQ(h.form.Label50.text(), "температура: 44°C");
  EXPECT_EQ(h.form.Label53.text(), "Изменение: 1 суточное");
  // 0b111111 without bit 3, the bit of circuit 3.
  EXPECT_EQ(h.state.ReadRequests, 0b110111);
  EXPECT_EQ(h.form.Edit3.text(), "51");
  EXPECT_TRUE(h.timersRunning());
}

TEST_F(SettingsReaders, CircuitNameOntoItsLabel) {
  struct Case {
    int n;
    std::string name;  // the value text
    const char* shown;
  };
  // Sixteen letters А, each with code 16, are shown as an empty name. Fifteen of them, or sixteen
  // Б, are shown in full, so both the letter and the length matter.
  const std::u32string sixteenA(16, U'\u0410');
  const Case cases[] = {
      {1,
       coded(U"\u041A"
             U"12"),
       "К 0"},
      {2, coded(U"23456789:;"), "0123456789"},
      {3, "\"\"", ""},
      {4, coded(sixteenA), ""},  // never set
      {5, coded(sixteenA.substr(1)), "ААААААААААААААА"},
      {1, coded(std::u32string(16, U'\u0411')), "ББББББББББББББББ"},
      {2, "\"Boiler\"", ""},  // plain Latin letters carry no name codes
  };
  // Index n-1 holds the name label of circuit n. The label numbers are not consecutive and cannot
  // be computed from n.
  const std::array<kit::Label*, 5> labels = {&h.form.Label12, &h.form.Label40, &h.form.Label57,
                                             &h.form.Label58, &h.form.Label59};
  for (const Case& c : cases) {
    // Every label gets the old text, so the inner loop catches a name written to the wrong
    // circuit's label as well as one not written.
    for (kit::Label* l : labels) l->setText("старое");
    h.controller->push(replyText(circuitValues(c.name)));
    ReadCircuitSettings(h.console, static_cast<std::uint8_t>(c.n));
    for (int n = 1; n <= 5; ++n) {
      EXPECT_EQ(labels[static_cast<std::size_t>(n - 1)]->text(), n == c.n ? c.shown : "старое")
          << "circuit " << c.n << ", label of " << n;
    }
  }
}

TEST_F(SettingsReaders, FailedCircuitReadKeepsNameCardAndRequest) {
  h.state.ParamImage.fill(0x77);
  h.state.ReadRequests = 0b100;
  h.form.Label40.setText("старое");
  h.form.Label42.setText("старое");

  const std::string complete = replyText(circuitValues(coded(U"\u0410\u0411")));
  // One line short of the 51 that a complete circuit reply has.
  h.controller->push(complete.substr(0, complete.rfind('\n')));  // 50 lines
  ReadCircuitSettings(h.console, 2);
  EXPECT_EQ(h.state.ParamImage[34], 0x77);
  EXPECT_EQ(h.form.Label40.text(), "старое");
  EXPECT_EQ(h.state.ReadRequests, 0b100);
  EXPECT_EQ(h.form.Edit3.text(), "50");

  auto v = circuitValues(coded(U"\u0410\u0411"));
  // Six stored values precede the pump line and one follows it, so the checks below can tell
  // stored, failing and unreached bytes apart.
  v[7] = "да";  // pump present
  h.controller->push(replyText(v));
  EXPECT_THROW(ReadCircuitSettings(h.console, 2), kit::EConvertError);
  EXPECT_EQ(h.state.ParamImage[34], 18);  // stored before the failing line
  EXPECT_EQ(h.state.ParamImage[266], 0);  // circuit kind: read, 0
  EXPECT_EQ(h.state.ParamImage[258], 2);
  EXPECT_EQ(h.state.ParamImage[274], 0x77);  // the failing line
  EXPECT_EQ(h.state.ParamImage[282], 0x77);  // not reached
  EXPECT_EQ(h.form.Label40.text(), "старое");
  // Label42 belongs to the card of circuit 2. The card is drawn after all values are stored, so a
  // failed conversion leaves it alone.
  EXPECT_EQ(h.form.Label42.text(), "старое");
  EXPECT_EQ(h.state.ReadRequests, 0b100);
  EXPECT_TRUE(h.timersRunning());
}

TEST_F(SettingsReaders, NoCircuitOutsideOneToFive) {
  h.state.ParamImage.fill(0x77);
  h.state.ReadRequests = 0xFF;
  // Both neighbours of the valid range, a larger number and the largest 8-bit one. The limit
  // matters because offsets overlap: n = 0 would hit bytes 32, 256 and 264 of the boiler circuit,
  // and n = 20 would hit 256+20 = 276, the pump byte of circuit 4.
  const std::uint8_t outside[] = {0, 6, 20, 255};
  for (std::uint8_t n : outside) {
    EXPECT_THROW(ReadCircuitSettings(h.console, n), kit::EInvalidOperation) << int{n};
  }
  // The number is rejected before anything is sent to the controller.
  EXPECT_TRUE(h.controller->reads().empty());
  for (std::uint8_t byte : h.state.ParamImage) ASSERT_EQ(byte, 0x77);
  EXPECT_EQ(h.state.ReadRequests, 0xFF);
}

}  // namespace
