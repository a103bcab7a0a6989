/*
 * Checks the console as it stands right after construction, before any connection: which windows
 * show, what the timers, connection parameters and state hold, and how the widgets are laid out.
 * The fixture builds a fresh console on a virtual clock for each test, so no test sees another's
 * changes. Most tests only read the initial values; a few act first, by advancing the clock,
 * choosing a page or calling the form's create handler, and then check what changed or stayed. No
 * server is involved.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ConsoleApp.h"
#include "app/MainWindowHandlers.h"
#include "kit/VirtualClock.h"

namespace {

class Startup : public testing::Test {
 protected:
  // The clock is declared first because the console is constructed with it and must be destroyed
  // before it. The form reference comes last, since it is bound to an object the console holds.
  kit::VirtualClock clock;
  ConsoleApp console{clock, std::filesystem::temp_directory_path()};
  TForm2& form = *console.Form2;
};

TEST_F(Startup, OnlyTheMainWindowIsShownAndNothingPolls) {
  EXPECT_TRUE(form.visible());
  EXPECT_FALSE(console.Form3->visible());
  EXPECT_FALSE(console.Form4->visible());
  EXPECT_FALSE(console.Form5->visible());
  EXPECT_FALSE(console.Form6->visible());
  EXPECT_FALSE(form.Timer1.enabled());
  EXPECT_FALSE(form.Timer2.enabled());
  // The intervals are set even while the timers are off; the poll tests advance their clock by
  // these same 4000 and 900 ms.
  EXPECT_EQ(form.Timer1.interval(), 4000);
  EXPECT_EQ(form.Timer2.interval(), 900);
  EXPECT_FALSE(form.SQLConnection1.connected());
  // Five virtual minutes cover 75 intervals of the first timer and 333 of the second, so a timer
  // left running would have ticked long before the checks below.
  clock.advance(std::chrono::minutes(5));
  EXPECT_EQ(form.ProgressBar1.value(), 0) << "no tick ran";
  EXPECT_EQ(form.Edit3.text(), "");
}

TEST_F(Startup, StatusPanelAndMainWindowSettings) {
  EXPECT_EQ(form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ ОТСУТСТВУЕТ");
  EXPECT_EQ(form.Label4.textColor(), 0xFFFF0000u);
  EXPECT_EQ(form.ProgressBar1.max(), 4);
  EXPECT_EQ(form.Button6.text(), "");
  EXPECT_EQ(form.width(), 1213);
  EXPECT_EQ(form.height(), 703);
  EXPECT_EQ(form.borderStyle(), kit::BorderStyle::Single);
  // A search limited to position 0 matches only a prefix, so whatever follows the three spaces in
  // the caption is left unchecked.
  EXPECT_EQ(form.caption().rfind("Программа диспетчеризации \"Калдора-Тарвик\"   ", 0), 0u);
  EXPECT_EQ(form.MediaPlayer1.fileName(), "БКС.WAV");
}

TEST_F(Startup, PagesTwoToFourAreBlankAndCannotBeChosen) {
  const auto& pages = form.TabControl1.pages();
  // Fatal on a mismatch, because the lines below index pages 0 to 4 directly.
  ASSERT_EQ(pages.size(), 5u);
  EXPECT_EQ(form.TabControl1.tabIndex(), 0);
  EXPECT_EQ(pages[0]->caption(), "ОТОПЛЕНИЕ");
  EXPECT_EQ(pages[1]->caption(), "НАСТРОЙКИ");
  for (int i = 2; i < 5; ++i) {
    EXPECT_FALSE(pages[i]->enabled());
    EXPECT_EQ(pages[i]->caption(), std::string(26, ' '));
    // A choice made the way a user makes it must leave the first page selected, since these pages
    // are disabled.
    form.TabControl1.selectByUser(i);
    EXPECT_EQ(form.TabControl1.tabIndex(), 0);
  }
}

TEST_F(Startup, ConnectionParametersKeepTheHostNameSixth) {
  const auto& params = form.SQLConnection1.Params();
  // The count is fixed as well as the texts: the host name is found by its position, index 5, so
  // an entry added or dropped before it would shift it.
  ASSERT_EQ(params.count(), 6u);
  EXPECT_EQ(params.get(0), "DriverUnit=Data.DBXDataSnap");
  EXPECT_EQ(params.get(1), "Port=7575");
  EXPECT_EQ(params.get(2), "CommunicationProtocol=tcp/ip");
  EXPECT_EQ(params.get(3), "DatasnapContext=datasnap/");
  EXPECT_EQ(params.get(5), "HostName=");
  EXPECT_EQ(form.SQLConnection1.driverName(), "DataSnap");
}

TEST_F(Startup, ConsoleStateStartsAsDocumented) {
  const ConsoleState& s = console.state;
  EXPECT_FALSE(s.ConnectToggle);
  EXPECT_TRUE(s.Monitoring) << "monitoring starts on although no timer runs";
  EXPECT_FALSE(s.Authorized);
  EXPECT_EQ(s.CycleStep, 0);
  EXPECT_EQ(s.PollsSinceClock, 0);
  EXPECT_EQ(s.ReadRequests, 0);
  EXPECT_EQ(s.ClockReadRequest, 0);
  EXPECT_EQ(s.ReadRotation, 0);
  EXPECT_EQ(s.DialogCircuit, 0);
  EXPECT_EQ(s.EnteredPassword, "");
  EXPECT_EQ(s.AuthReply, "");
  EXPECT_EQ(s.AlarmWord, 0u);
  EXPECT_EQ(s.SensorFaults, 0);
  EXPECT_FALSE(s.AlarmAcknowledged);
  // ASSERT stops at the first byte that is not zero, instead of reporting a failure for each one.
  for (auto b : s.ParamImage) ASSERT_EQ(b, 0);
  for (auto b : s.OutputState) ASSERT_EQ(b, 0);
}

TEST_F(Startup, FormCreateClearsTheParameterImage) {
  // The image is already zero at startup, so one byte is dirtied first; without that the check
  // would pass even if the handler did nothing.
  console.state.ParamImage[42] = 7;
  console.main().FormCreate();
  EXPECT_EQ(console.state.ParamImage[42], 0);
}

TEST_F(Startup, DiagramStartsAtRest) {
  // Every state picture shows its first item; the counts and order of the
  // lists are what writers index into.
  struct Pic {
    kit::StatePicture* picture;
    std::size_t items;
    const char* last;
  };
  const Pic pics[] = {
      {&form.Image3, 4, "Котел с 2 горелками"},
      {&form.Image5, 4, "Насос раб"},
      {&form.Image11, 3, "Резервный котел работает 2"},
      {&form.Image12, 3, "Клапан_подпитки_не работает"},
      {&form.Image8, 2, "Текстура температура3"},
      {&form.Image9, 13, "Рециркуляция ГВС ярк"},
      {&form.Image25, 4, "Насос раб ярк"},
  };
  for (const Pic& p : pics) {
    EXPECT_EQ(p.picture->itemIndex(), 0) << p.picture->name();
    // Must be fatal: the next line takes the last item, which needs a list that is not empty.
    ASSERT_EQ(p.picture->items().size(), p.items) << p.picture->name();
    EXPECT_EQ(p.picture->items().back(), p.last);
  }
  // Items 1 and 2 are equal on purpose. Merging them would leave 12 items instead of 13 and move
  // each later picture down one index.
  EXPECT_EQ(form.Image9.items()[1], form.Image9.items()[2]) << "repeated item kept";
  EXPECT_FALSE(form.Circle1.visible());
  // Blank labels hold spaces, one here and three in the next, and are compared exactly, so an
  // empty text would fail.
  EXPECT_EQ(form.Label34.text(), " ");
  EXPECT_EQ(form.Label41.text(), "   ");
  EXPECT_EQ(form.Label71.text(), "Калдора-25  v1.5");
  EXPECT_EQ(form.Label46.text(), "5 контур");
  EXPECT_EQ(form.Label69.font().family, "") << "takes the style's family";
  EXPECT_EQ(form.Memo1.lineCount(), 9u);
  EXPECT_EQ(form.Memo1.line(2), "    \"id\":\"1\",");
  EXPECT_EQ(form.Label33.text(), "OUT1=0");
  EXPECT_EQ(form.Label33.top(), 315);
}

TEST_F(Startup, SmallWindowsAsLaidOut) {
  EXPECT_EQ(console.Form5->caption(), "АВТОРИЗАЦИЯ");
  EXPECT_TRUE(console.Form5->Edit1.password());
  EXPECT_TRUE(console.Form5->stayOnTop());
  EXPECT_FALSE(console.Form5->borderIcons().systemMenu);
  EXPECT_EQ(console.Form6->caption(), "О Ш И Б К А");
  EXPECT_EQ(console.Form6->borderStyle(), kit::BorderStyle::ToolWindow);
  EXPECT_EQ(console.Form4->width(), 379);
  EXPECT_EQ(console.Form3->width(), 769);
}

}  // namespace
