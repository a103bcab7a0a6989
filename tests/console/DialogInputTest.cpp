// The circuit dialog through the Qt view, offscreen: what the operator types
// or drags into a number box is what "Сохранить" writes, even when the click
// comes straight after typing, without Enter or a change of focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/ConsoleApp.h"
#include "app/MainWindowHandlers.h"
#include "link/FakeTransport.h"
#include "support/ErrorRecorder.h"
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
  // Dragged on a track without a step: 7.6 shows as 8.
  view::TrackNumberBox& minimum = box("ComboTrackBar2");
  QTest::mouseClick(&minimum.dropButton(), Qt::LeftButton);
  ASSERT_TRUE(minimum.dropDown().isVisible());
  QSlider& track = minimum.track();
  track.setValue(static_cast<int>(std::lround(7.6 / 80 * track.maximum())));
  QTest::keyClick(&track, Qt::Key_Escape);
  EXPECT_EQ(minimum.field().text(), QString("8"));
  EXPECT_NEAR(dialog.ComboTrackBar2.value(), 7.6, 1e-9);

  log.calls.clear();
  static_cast<QPushButton*>(window.widgetOf("Button2"))->click();

  ASSERT_EQ(log.calls.size(), 1u);
  const auto body = nlohmann::json::parse(std::get<std::string>(log.calls[0].params[1]));
  EXPECT_EQ(body["resources"][0]["value"], 12) << "the typed value";
  EXPECT_EQ(body["resources"][1]["value"], 7) << "shown 8, written truncated";
  EXPECT_TRUE(errors.texts.empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
