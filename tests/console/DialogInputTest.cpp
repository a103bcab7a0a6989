// The circuit dialog through the Qt view, offscreen: what the operator types
// or drags into a number box is what "Сохранить" writes, even when the click
// comes straight after typing, without Enter or a change of focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/ConsoleApp.h"
#include "app/MainWindowHandlers.h"
#include "link/FakeTransport.h"
#include "support/ErrorRecorder.h"
#include "support/ScratchFolder.h"
#include "view/FormWindow.h"
#include "view/QtEventLoop.h"
#include "view/TrackNumberBox.h"

namespace {

namespace view = kaldora::view;

TEST(DialogInput, TypedAndDraggedValuesAreWhatSaveWrites) {
  testsupport::ErrorRecorder errors;
  linktest::FakeTransport::Log log;
  view::QtEventLoop loop;
  const auto folder = std::filesystem::path(testing::TempDir()) / "kaldora-dialog-input";
  std::filesystem::create_directories(folder);
  ConsoleApp console(loop, folder, std::make_unique<linktest::FakeTransport>(log));
  MainWindowHandlers& main = console.main();
  main.Edit1.setText("k1");
  main.SQLConnection1.setConnected(true);
  console.state.Authorized = true;
  console.state.Monitoring = false;
  console.state.ParamImage[256 + 2] = 1;  // circuit 2 on the heating curve: all boxes shown
  main.Image15.dblClick();                // opens the dialog for circuit 2
  TForm3& dialog = *console.Form3;
  ASSERT_TRUE(dialog.visible());

  view::FormWindow window(dialog);
  QApplication::processEvents();
  auto box = [&](const char* name) -> view::TrackNumberBox& {
    return *static_cast<view::TrackNumberBox*>(window.widgetOf(name));
  };

  // Typed, then a direct click: no Enter, the field keeps the focus.
  QLineEdit& field = box("ComboTrackBar1").field();
  field.setFocus();
  field.selectAll();
  QTest::keyClicks(&field, "12");
  // Dragged toward 7.6 on a track without a step: it stops at 8, as shown.
  view::TrackNumberBox& minimum = box("ComboTrackBar2");
  QTest::mouseClick(&minimum.dropButton(), Qt::LeftButton);
  ASSERT_TRUE(minimum.dropDown().isVisible());
  QSlider& track = minimum.track();
  track.setValue(static_cast<int>(std::lround(7.6 / 80 * track.maximum())));
  QTest::keyClick(&track, Qt::Key_Escape);
  EXPECT_EQ(minimum.field().text(), QString("8"));
  EXPECT_EQ(dialog.ComboTrackBar2.value(), 8);

  log.calls.clear();
  static_cast<QPushButton*>(window.widgetOf("Button2"))->click();

  ASSERT_EQ(log.calls.size(), 1u);
  const auto body = nlohmann::json::parse(std::get<std::string>(log.calls[0].params[1]));
  EXPECT_EQ(body["resources"][0]["value"], 12) << "the typed value";
  EXPECT_EQ(body["resources"][1]["value"], 8) << "shown 8, written 8";
  EXPECT_TRUE(errors.texts.empty());
  std::filesystem::remove_all(folder);
}

// Circuit 2's dialog opened from the main window and shown by the view; the
// fake server records what "Сохранить" writes.
class DialogOnScreen : public testing::Test {
 protected:
  // Valve kind 1: the heating-curve layout, switch-off 0..20 and every box
  // shown; otherwise set temperature 1..80.
  void open(std::uint8_t valveKind) {
    main.Edit1.setText("k1");
    main.SQLConnection1.setConnected(true);
    console.state.Authorized = true;
    console.state.Monitoring = false;
    console.state.ParamImage[256 + 2] = valveKind;
    console.state.ParamImage[32 + 2] = 10;
    main.Image15.dblClick();  // the read finds no complete reply: the boxes keep the image's
    EXPECT_TRUE(dialog.visible());
    window.emplace(dialog);
    QApplication::processEvents();
  }
  view::TrackNumberBox& box(const char* name) const {
    return *static_cast<view::TrackNumberBox*>(window->widgetOf(name));
  }
  QPushButton& button(const char* name) const {
    return *static_cast<QPushButton*>(window->widgetOf(name));
  }
  // A click as the operator makes it: through the window, where the
  // application's own handling of presses takes place.
  void clickInWindow(QWidget& target) {
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      target.mapTo(&*window, target.rect().center()));
  }
  // The resource values of the one write since the calls were last cleared.
  std::vector<int> written() const {
    std::vector<int> values;
    if (log.calls.size() != 1) return values;
    const auto body = nlohmann::json::parse(std::get<std::string>(log.calls[0].params[1]));
    for (const auto& resource : body["resources"]) values.push_back(resource["value"]);
    return values;
  }

  testsupport::ErrorRecorder errors;
  linktest::FakeTransport::Log log;
  view::QtEventLoop loop;
  struct Folder {
    std::filesystem::path path =
        testsupport::freshScratchFolder("kaldora-dialog-on-screen", testing::TempDir());
    ~Folder() { std::filesystem::remove_all(path); }
  } folder;
  ConsoleApp console{loop, folder.path, std::make_unique<linktest::FakeTransport>(log)};
  MainWindowHandlers& main = console.main();
  TForm3& dialog = *console.Form3;
  std::optional<view::FormWindow> window;
};

// The operator's keys on an open track move it one whole number each, and
// what the box then shows is what "Сохранить" writes.
TEST_F(DialogOnScreen, TrackKeysMoveOneWholeNumberAndTheShownNumberIsWritten) {
  open(1);
  struct Case {
    const char* box;
    int resource;
    Qt::Key first, then;
    int times;
    const char* shown;
  };
  const Case cases[] = {
      {"ComboTrackBar1", 1, Qt::Key_End, Qt::Key_Left, 70, "0"},  // showed 19, wrote 18 before
      {"ComboTrackBar1", 1, Qt::Key_End, Qt::Key_Left, 2, "18"},
      {"ComboTrackBar1", 1, Qt::Key_Home, Qt::Key_Right, 7, "7"},
      {"ComboTrackBar1", 1, Qt::Key_Home, Qt::Key_Up, 3, "3"},
      {"ComboTrackBar1", 1, Qt::Key_End, Qt::Key_PageDown, 1, "18"},  // a page: a tenth
      {"ComboTrackBar2", 2, Qt::Key_Home, Qt::Key_PageUp, 1, "8"},
      {"ComboTrackBar3", 3, Qt::Key_End, Qt::Key_Left, 1, "4"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.box << " " << k.times << " x "
                                    << QKeySequence(k.then).toString().toStdString());
    view::TrackNumberBox& b = box(k.box);
    QTest::mouseClick(&b.dropButton(), Qt::LeftButton);
    ASSERT_TRUE(b.dropDown().isVisible());
    // The field keeps the focus and hands the track its keys.
    QTest::keyClick(&b.field(), k.first);
    for (int i = 0; i < k.times; ++i) QTest::keyClick(&b.field(), k.then);
    QTest::keyClick(&b.field(), Qt::Key_Return);
    EXPECT_FALSE(b.dropDown().isVisible());
    EXPECT_EQ(b.field().text(), QString(k.shown));

    log.calls.clear();
    button("Button2").click();
    const std::vector<int> values = written();
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[static_cast<std::size_t>(k.resource - 1)], std::stoi(k.shown));
  }
  EXPECT_TRUE(errors.texts.empty());
}

// Like a spin box: a keystroke that leaves no number of the range possible is
// refused at once, not shown until the focus leaves.
TEST_F(DialogOnScreen, TypingThatCannotFitTheRangeIsRefused) {
  open(0);
  struct Case {
    const char* box;
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {"ComboTrackBar1", "999", "9"},    // 1..80: "99" already cannot fit
      {"ComboTrackBar1", "-5", "5"},     // no minus where nothing is negative
      {"ComboTrackBar1", "05", "05"},    // "0" can still become a number of the range
      {"ComboTrackBar5", "-70", "-7"},   // -65..65
      {"ComboTrackBar5", "-65", "-65"},  //
      {"ComboTrackBar1", "999", "9"},    // last, for the write below
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.box << " " << k.typed);
    QLineEdit& field = box(k.box).field();
    field.setFocus();
    field.selectAll();
    QTest::keyClicks(&field, k.typed);
    EXPECT_EQ(field.text(), QString(k.shown));
  }
  log.calls.clear();
  button("Button2").click();
  const std::vector<int> values = written();
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], 9);
  EXPECT_TRUE(errors.texts.empty());
}

// A click on a button while a track is down closes the track and acts: one
// click on "Сохранить" writes, one on "Выйти" leaves.
TEST_F(DialogOnScreen, OneClickOnAButtonClosesTheTrackAndActs) {
  open(1);
  view::TrackNumberBox& b = box("ComboTrackBar2");
  QTest::mouseClick(&b.dropButton(), Qt::LeftButton);
  ASSERT_TRUE(b.dropDown().isVisible());
  log.calls.clear();
  clickInWindow(button("Button2"));
  EXPECT_FALSE(b.dropDown().isVisible());
  EXPECT_EQ(written().size(), 4u) << "written at the first click";

  QTest::mouseClick(&b.dropButton(), Qt::LeftButton);
  ASSERT_TRUE(b.dropDown().isVisible());
  main.Timer1.setEnabled(false);
  clickInWindow(button("Button1"));
  EXPECT_FALSE(b.dropDown().isVisible());
  EXPECT_FALSE(dialog.visible()) << "left at the first click";
  EXPECT_TRUE(main.Timer1.enabled());
  EXPECT_TRUE(errors.texts.empty());
}

}  // namespace
