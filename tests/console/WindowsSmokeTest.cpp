// Builds the console's real windows with the Qt view offscreen and grabs
// each of them to a PNG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <filesystem>

#include "app/ConsoleApp.h"
#include "view/Application.h"
#include "view/FormWindow.h"
#include "view/QtEventLoop.h"
#include "view/Screenshot.h"

namespace {

namespace view = kaldora::view;

TEST(ConsoleWindows, EveryWindowBuildsAndGrabs) {
  view::QtEventLoop loop;
  const auto folder = std::filesystem::path(testing::TempDir()) / "kaldora-smoke";
  std::filesystem::create_directories(folder);
  ConsoleApp console(loop, folder);
  struct Expect {
    kit::Form* form;
    int width, height;
  };
  const Expect forms[] = {{console.Form2.get(), 1213, 703},
                          {console.Form3.get(), 769, 403},
                          {console.Form4.get(), 379, 131},
                          {console.Form5.get(), 532, 78},
                          {console.Form6.get(), 372, 147}};
  for (const Expect& e : forms) {
    view::FormWindow window(*e.form);
    window.show();
    // No event loop is running here, so the events posted by show() are delivered by this call,
    // before the window is measured and grabbed.
    QApplication::processEvents();
    EXPECT_EQ(window.width(), e.width) << e.form->name();
    EXPECT_EQ(window.height(), e.height) << e.form->name();
    const auto png = folder / (e.form->name() + ".png");
    view::grabToPng(window, png);
    // Reading the file back tests the PNG itself: a missing or unreadable file gives a null
    // QImage, whose width and height are 0, and both checks fail.
    const QImage image(QString::fromStdString(png.string()));
    EXPECT_EQ(image.width(), e.width) << e.form->name();
    EXPECT_EQ(image.height(), e.height) << e.form->name();
  }
  // The heating page shows its background drawing: the grab is not one flat
  // colour.
  const QImage main(QString::fromStdString((folder / "Form2.png").string()));
  EXPECT_NE(main.pixel(300, 300), main.pixel(600, 100));
  // Removed last, because the check above loads Form2.png from this folder.
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt widgets need a QApplication that outlives them, so the program has its own main and creates
  // one before the tests run.
  QApplication application(argc, argv);
  view::prepareApplication();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
