#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kit/Application.h"
#include "kit/ComboEdit.h"
#include "kit/Edit.h"
#include "kit/Errors.h"
#include "kit/NumberBox.h"
#include "kit/StatePicture.h"
#include "kit/TabControl.h"
#include "kit/TimeField.h"
#include "kit/Utf8.h"

namespace {

struct Recorder : kit::ErrorDisplay {
  std::vector<std::string> texts;
  void showError(const std::string& text) override { texts.push_back(text); }
};

TEST(NumberBox, ClampsToRangeAndShowsRounded) {
  kit::NumberBox box("ComboTrackBar1", nullptr);
  box.setMax(250);
  box.setMin(0);
  struct Case {
    double in, value;
    const char* shown;
  };
  for (const Case& c : {Case{60, 60, "60"}, Case{300, 250, "250"}, Case{-3, 0, "0"},
                        Case{7.6, 7.6, "8"}, Case{24.5, 24.5, "25"}, Case{24.4, 24.4, "24"}}) {
    box.setValue(c.in);
    EXPECT_DOUBLE_EQ(box.value(), c.value) << c.in;
    EXPECT_EQ(box.text(), c.shown) << c.in;
  }
}

TEST(NumberBox, RangeChangesHoldTheValue) {
  kit::NumberBox box("ComboTrackBar3", nullptr);
  box.setMax(100);
  box.setValue(90);
  box.setMax(30);  // maximum first, as the dialog sets it
  EXPECT_DOUBLE_EQ(box.value(), 30);
  box.setMin(50);  // past the maximum: the maximum moves along
  EXPECT_DOUBLE_EQ(box.max(), 50);
  EXPECT_DOUBLE_EQ(box.value(), 50);
  box.setMin(-30);
  box.setValue(-0.4);
  EXPECT_EQ(box.text(), "0");
  box.setTextByUser("abc");
  EXPECT_DOUBLE_EQ(box.value(), -0.4);
  box.setTextByUser("-12");
  EXPECT_DOUBLE_EQ(box.value(), -12);
}

// The track stops only on values the box can show: a save, which truncates,
// then writes what the box shows.
TEST(NumberBox, TrackStopsOnlyWhereTheBoxShowsTheValueExactly) {
  struct Case {
    double min, max, frequency;
    int digits;
    double draggedTo, value;
    const char* shown;
  };
  const Case cases[] = {
      {0, 20, 0, 0, 18.6, 19, "19"},       // between whole numbers: the nearer one
      {0, 20, 0, 0, 18.4, 18, "18"},       //
      {0, 20, 0, 0, 19.5, 20, "20"},       // half way goes up, as the box rounds
      {0, 20, 0, 0, 25, 20, "20"},         // held to the range
      {1, 5, 0, 0, 0.4, 1, "1"},           // held to the range
      {-65, 65, 0, 0, -7.6, -8, "-8"},     // below zero the same
      {0.5, 20.5, 0, 0, 0.2, 1, "1"},      // ends between whole numbers give way inward
      {0.5, 20.5, 0, 0, 20.9, 20, "20"},   //
      {0, 20, 0, 1, 18.64, 18.6, "18.6"},  // one decimal digit: tenths
      {0, 80, 15, 0, 40, 45, "45"},        // a frequency: its steps from the minimum
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.min << ".." << k.max << " f" << k.frequency << " d"
                                    << k.digits << " dragged to " << k.draggedTo);
    kit::NumberBox box("ComboTrackBar1", nullptr);
    box.setMax(k.max);
    box.setMin(k.min);
    box.setDecimalDigits(k.digits);
    box.setFrequency(k.frequency);
    box.setValueByTrack(k.draggedTo);
    EXPECT_DOUBLE_EQ(box.value(), k.value);
    EXPECT_EQ(box.text(), k.shown);
  }
  kit::NumberBox box("ComboTrackBar1", nullptr);
  box.setMax(20);
  box.setFrequency(0);
  // Wherever a drag lets go, the whole number a save writes is the one shown.
  for (int hundredths = -100; hundredths <= 2100; ++hundredths) {
    box.setValueByTrack(hundredths / 100.0);
    ASSERT_EQ(std::to_string(static_cast<int>(std::trunc(box.value()))), box.text())
        << "dragged to " << hundredths / 100.0;
  }
  EXPECT_DOUBLE_EQ(box.trackStep(), 1) << "whole numbers: one arrow key, one";
  box.setDecimalDigits(1);
  EXPECT_DOUBLE_EQ(box.trackStep(), 0.1);
  box.setFrequency(15);
  EXPECT_DOUBLE_EQ(box.trackStep(), 15);
}

// A spin box's refusal: text that no number in range starts with cannot be
// typed; a start that can still end in range can.
TEST(NumberBox, TypingIsRefusedOnlyWhereNoNumberInRangeStartsWithTheText) {
  struct Case {
    double min, max;
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      // clang-format off
      {1, 80, "8", true},      {1, 80, "80", true},     {1, 80, "81", false},
      {1, 80, "999", false},   {1, 80, "-", false},     {1, 80, "-5", false},
      {1, 80, "0", true},      {1, 80, "05", true},     // "0" on its way to "05"
      {1, 80, "", true},                                // cleared to type anew
      {1, 80, "80.", true},    {1, 80, "80.5", false},  {1, 80, "7.6", true},
      {1, 80, "0.5", false},   {1, 80, ".", false},     {1, 80, "7.6.", false},
      {1, 80, "abc", false},   {1, 80, "1e2", false},   {1, 80, " 7", false},
      {10, 80, "9", false},    {10, 80, "1", true},     // 9x too big, 9.x too small
      {-65, 65, "-", true},    {-65, 65, "-65", true},  {-65, 65, "-66", false},
      {-65, 65, "-70", false}, {-65, 65, "66", false},  {-65, 65, "-0", true},
      {0, 250, "250", true},   {0, 250, "251", false},  {0, 250, "2500", false},
      {0, 250, ".", true},     {-20, -5, "3", false},   {-20, -5, "-1", true},
      // clang-format on
  };
  for (const Case& k : cases) {
    kit::NumberBox box("ComboTrackBar1", nullptr);
    box.setMax(k.max);
    box.setMin(k.min);
    EXPECT_EQ(box.acceptsTyped(k.text), k.accepted)
        << k.min << ".." << k.max << " \"" << k.text << "\"";
  }
}

TEST(TimeField, DisplayTextHasNoLeadingHourZero) {
  kit::TimeField field("TimeEdit1", nullptr);
  EXPECT_EQ(field.text(), "0:00");
  field.setTime(9, 5);
  EXPECT_EQ(field.text(), "9:05");
  field.setTime(10, 5);
  EXPECT_EQ(field.text(), "10:05");
  field.setTimeText("7:5:00");
  EXPECT_EQ(field.text(), "7:05");
  field.setTimeText("23:59");
  EXPECT_EQ(field.text(), "23:59");
  for (const char* bad : {"24:0:00", "7:60:00", "", "7", "a:b", "7:5:00:1"}) {
    EXPECT_THROW(field.setTimeText(bad), kit::EConvertError) << bad;
  }
  EXPECT_EQ(field.text(), "23:59");
}

TEST(ComboEdit, MinusOneMeansNoSelection) {
  kit::ComboEdit combo("ComboEdit1", nullptr);
  combo.setItems({"Понедельник", "Вторник"});
  EXPECT_EQ(combo.itemIndex(), -1);
  combo.setItemIndex(1);
  EXPECT_EQ(combo.text(), "Вторник");
  combo.setItemIndex(-1);
  EXPECT_EQ(combo.text(), "");
  EXPECT_THROW(combo.setItemIndex(2), kit::EListError);
  combo.setText("Понедельник");
  EXPECT_EQ(combo.itemIndex(), 0);
}

TEST(Edit, MaxLengthCutsInCharacters) {
  kit::Edit edit("Edit1", nullptr);
  edit.setMaxLength(16);
  edit.setText("АБВГДЕЖЗИЙКЛМНОПРСТ");
  EXPECT_EQ(edit.text(), "АБВГДЕЖЗИЙКЛМНОП");
  EXPECT_EQ(kit::utf8::length(edit.text()), 16u);
}

TEST(StatePicture, IndexOutsideTheListRaises) {
  kit::StatePicture picture("Image12", nullptr);
  picture.setItems({"closed", "open", "closed"});
  picture.setItemIndex(2);
  EXPECT_EQ(picture.currentDrawing(), "closed");
  EXPECT_THROW(picture.setItemIndex(3), kit::EListError);
  EXPECT_EQ(picture.itemIndex(), 2);
}

TEST(TabControl, DisabledPageCannotBeChosenByTheOperator) {
  kit::TabControl tabs("TabControl1", nullptr);
  tabs.addPage("TabItem1");
  tabs.addPage("TabItem2");
  tabs.addPage("TabItem3").setEnabled(false);
  int changes = 0;
  tabs.onChange = [&] { ++changes; };
  tabs.selectByUser(2);
  EXPECT_EQ(tabs.tabIndex(), 0);
  tabs.selectByUser(1);
  EXPECT_EQ(tabs.tabIndex(), 1);
  EXPECT_EQ(changes, 1);
}

TEST(DefaultErrorHandling, HandlerExceptionsAreShownAndSwallowed) {
  Recorder recorder;
  kit::setErrorDisplay(&recorder);
  kit::Label label("Label38", nullptr);
  label.onClick = [] { throw kit::EInvalidOperation("Connection cannot be nil."); };
  label.click();
  label.onDblClick = [] { throw 42; };
  label.dblClick();
  kit::setErrorDisplay(nullptr);
  EXPECT_EQ(recorder.texts, (std::vector<std::string>{"Connection cannot be nil.", ""}));
}

TEST(Control, DisabledControlOrParentIgnoresTheOperator) {
  kit::GroupBox group("GroupBox2", nullptr);
  auto& button = group.add<kit::Button>("Button3");
  int clicks = 0;
  button.onClick = [&] { ++clicks; };
  button.click();
  group.setEnabled(false);
  button.click();
  group.setEnabled(true);
  button.setEnabled(false);
  button.click();
  EXPECT_EQ(clicks, 1);
}

TEST(Utf8, CountsAndCutsCodePoints) {
  EXPECT_EQ(kit::utf8::length("                \"value\": \"Ёж\""), 29u);
  EXPECT_EQ(kit::utf8::dropFront("АБВ", 1), "БВ");
  EXPECT_EQ(kit::utf8::mid("АБВГ", 1, 2), "БВ");
  EXPECT_EQ(kit::utf8::left("ab", 5), "ab");
  EXPECT_EQ(kit::utf8::decode("\xFF"), U"\uFFFD");
}

// The settings file is taken as UTF-8 only when it is: glibc's converter would pass a
// code point above U+10FFFF, which the counting and cutting above then split apart.
TEST(Utf8, OnlyWellFormedTextIsUtf8) {
  const struct {
    std::string_view bytes;
    bool utf8;
  } cases[] = {
      {"", true},
      {"Котельная \xE2\x84\x96"
       "1",
       true},
      {"\xF0\x9F\x94\xA5", true},   // U+1F525, four bytes
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\xAA\xAA\xAA", false},  // a lead byte past the last plane
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xC0\xAF", false},          // overlong "/"
      {"\xD0", false},              // cut short
      {"\xEB\xEE\xE3", false},      // Windows-1251
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kit::utf8::isValid(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
