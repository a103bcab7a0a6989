// The operator's actions on the widgets reach the kit, inside its default
// error handling, and never loop back.
#include <gtest/gtest.h>

#include <cmath>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include "SampleForm.h"
#include "kit/Application.h"
#include "kit/Errors.h"
#include "support/ErrorRecorder.h"
#include "view/FormWindow.h"
#include "view/TrackNumberBox.h"

using kaldora::view::FormWindow;
using kaldora::view::TrackNumberBox;

namespace {

// Types any text, letter by letter (QTest's own typing knows only ASCII).
void type(QWidget* widget, const QString& text) {
  for (const QChar ch : text)
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

using testsupport::ErrorRecorder;

class InputForwardingTest : public testing::Test {
 protected:
  void SetUp() override {
    sample.form.show();
    window.emplace(sample.form);
  }
  void TearDown() override { window.reset(); }
  QWidget& w(const std::string& name) { return *window->widgetOf(name); }

  ErrorRecorder errors;
  SampleForm sample;
  std::optional<FormWindow> window;
};

TEST_F(InputForwardingTest, ClicksAndDoubleClicksReachTheHandlers) {
  int clicks = 0, doubles = 0, downs = 0;
  sample.circle.onClick = [&] { ++clicks; };
  sample.circle.onDblClick = [&] { ++doubles; };
  sample.circle.onMouseDown = [&] { ++downs; };
  QTest::mouseClick(&w("Circle"), Qt::LeftButton, {}, QPoint(35, 35));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(downs, 1);
  QTest::mouseDClick(&w("Circle"), Qt::LeftButton, {}, QPoint(35, 35));
  EXPECT_EQ(doubles, 1);
  // A release that ends a double-click is not a click of its own.
  EXPECT_EQ(clicks, 1);
  // A press that leaves the widget before its release is no click.
  QTest::mousePress(&w("Circle"), Qt::LeftButton, {}, QPoint(35, 35));
  QTest::mouseRelease(&w("Circle"), Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_EQ(clicks, 1);

  int buttonClicks = 0;
  sample.button.onClick = [&] { ++buttonClicks; };
  QTest::mouseClick(&w("Button"), Qt::LeftButton);
  EXPECT_EQ(buttonClicks, 1);
}

TEST_F(InputForwardingTest, ALabelWithoutHandlersLetsTheMouseThroughToWhatLiesBeneath) {
  int pictureDoubles = 0;
  sample.picture.onDblClick = [&] { ++pictureDoubles; };
  QWidget* page = &w("Page0");
  // The caption lies over the picture; a double-click on its text lands on the picture.
  QWidget* hit = page->childAt(QPoint(30, 50));
  ASSERT_EQ(hit, &w("Picture"));
  QTest::mouseDClick(hit, Qt::LeftButton, {}, QPoint(20, 40));
  EXPECT_EQ(pictureDoubles, 1);

  // A label that handles clicks takes them itself.
  int labelClicks = 0;
  sample.caption.onClick = [&] { ++labelClicks; };
  sample.caption.setText("над!");  // any change re-reads the handlers
  EXPECT_EQ(page->childAt(QPoint(30, 50)), &w("Caption"));
  QTest::mouseClick(&w("Caption"), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(labelClicks, 1);
}

TEST_F(InputForwardingTest, APressOnAPanelsLineIsAPressOnThePanel) {
  int downs = 0;
  sample.panel.onMouseDown = [&] { ++downs; };
  QWidget* panel = &w("Panel");
  QWidget* hit = panel->childAt(QPoint(10, 10));
  ASSERT_NE(hit, &w("PanelLine"));
  QTest::mousePress(hit != nullptr ? hit : panel, Qt::RightButton, {},
                    QPoint(10, 10));  // any button
  EXPECT_EQ(downs, 1);
}

TEST_F(InputForwardingTest, AHandlerErrorIsShownAndTheWindowGoesOn) {
  sample.button.onClick = [] { throw kit::EInvalidOperation("Нельзя"); };
  QTest::mouseClick(&w("Button"), Qt::LeftButton);
  ASSERT_EQ(errors.texts.size(), 1u);
  EXPECT_EQ(errors.texts[0], "Нельзя");
  EXPECT_TRUE(window->isVisible());
}

TEST_F(InputForwardingTest, ADisabledTabCannotBeChosenAndAnEnabledOneCan) {
  int changes = 0;
  sample.tabs.onChange = [&] { ++changes; };
  auto& tabs = static_cast<QTabWidget&>(w("Tabs"));
  QTabBar& bar = *tabs.tabBar();
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(2).center());
  EXPECT_EQ(sample.tabs.tabIndex(), 0);
  EXPECT_EQ(tabs.currentIndex(), 0);
  // Even when Qt is told to switch, the kit refuses and the widget snaps back.
  tabs.setCurrentIndex(2);
  EXPECT_EQ(sample.tabs.tabIndex(), 0);
  EXPECT_EQ(tabs.currentIndex(), 0);
  EXPECT_EQ(changes, 0);

  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(1).center());
  EXPECT_EQ(sample.tabs.tabIndex(), 1);
  EXPECT_EQ(tabs.currentIndex(), 1);
  EXPECT_EQ(changes, 1);
}

TEST_F(InputForwardingTest, TypingReachesEditMemoNumberTimeAndList) {
  sample.tabs.setTabIndex(1);
  auto& edit = static_cast<QLineEdit&>(w("Edit"));
  QTest::keyClicks(&edit, "abcdefg");  // the limit is 5
  EXPECT_EQ(sample.edit.text(), "abcde");
  EXPECT_EQ(edit.text(), QString("abcde"));

  auto& memo = static_cast<QPlainTextEdit&>(w("Memo"));
  memo.moveCursor(QTextCursor::End);
  QTest::keyClicks(&memo, "!");
  QTest::keyClick(&memo, Qt::Key_Return);
  QTest::keyClicks(&memo, "3");
  EXPECT_EQ(sample.memo.lines(), (std::vector<std::string>{"первая", "вторая!", "3"}));

  QLineEdit& number = static_cast<TrackNumberBox&>(w("Number")).field();
  number.selectAll();
  QTest::keyClicks(&number, "42");
  EXPECT_EQ(sample.number.value(), 42) << "typing alone reaches the kit, no Enter needed";
  QTest::keyClick(&number, Qt::Key_Return);
  EXPECT_EQ(sample.number.value(), 42);
  int numberChanges = 0;
  sample.number.onChange = [&] { ++numberChanges; };
  QTest::keyClick(&number, Qt::Key_Up);  // the arrow keys step too
  EXPECT_EQ(sample.number.value(), 43);
  EXPECT_EQ(numberChanges, 1);

  auto& time = static_cast<QTimeEdit&>(w("Time"));
  time.setTime(QTime(7, 30));  // as the operator's spinning does
  EXPECT_EQ(sample.time.text(), "7:30");

  auto& combo = static_cast<QComboBox&>(w("Combo"));
  type(combo.lineEdit(), "Будни");
  EXPECT_EQ(sample.combo.text(), "Будни");
  EXPECT_EQ(sample.combo.itemIndex(), 0);
  combo.lineEdit()->clear();
  type(combo.lineEdit(), "нечто");
  EXPECT_EQ(sample.combo.itemIndex(), -1);
  emit combo.activated(1);  // picked from the drop-down list
  EXPECT_EQ(sample.combo.itemIndex(), 1);
  EXPECT_EQ(combo.currentText(), QString("Выходные"));
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(InputForwardingTest, NumberBoxTypingShowsRoundedWhenDoneAndKeepsPartialText) {
  auto& box = static_cast<TrackNumberBox&>(w("Number"));
  QLineEdit& field = box.field();
  field.selectAll();
  QTest::keyClicks(&field, "-");
  EXPECT_EQ(field.text(), QString("-")) << "a lone minus waits for digits";
  EXPECT_EQ(sample.number.value(), 21);
  QTest::keyClicks(&field, "7.6");
  EXPECT_DOUBLE_EQ(sample.number.value(), -7.6);
  EXPECT_EQ(field.text(), QString("-7.6")) << "the field is not rewritten while typing";
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(field.text(), QString("-8"));
  field.selectAll();
  QTest::keyClicks(&field, "abc");
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_DOUBLE_EQ(sample.number.value(), -7.6);
  EXPECT_EQ(field.text(), QString("-8")) << "not a number: the old value comes back";
}

TEST_F(InputForwardingTest, NumberBoxTrackDropsDownDragsAndCloses) {
  sample.tabs.setTabIndex(1);  // the box's page, as the operator sees it
  auto& box = static_cast<TrackNumberBox&>(w("Number"));
  QSlider& track = box.track();
  struct Case {
    double frequency;
    double dragTo;  // share of the track
    double value;   // the kit's value after the drag (range -10..90)
    const char* shown;
  };
  const Case cases[] = {
      {0, 0.176, 8, "8"},  // no step: whole numbers all the same, as the box shows them
      {1, 0.176, 8, "8"},  // whole steps
      {0, 1.0, 90, "90"},  // held to the range
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.frequency);
    sample.number.setFrequency(k.frequency);
    sample.number.setValue(21);
    QTest::mouseClick(&box.dropButton(), Qt::LeftButton);
    ASSERT_TRUE(box.dropDown().isVisible());
    EXPECT_GE(box.dropDown().geometry().top(), box.mapToGlobal(QPoint(0, box.height())).y())
        << "the track opens under the field";
    track.setValue(static_cast<int>(std::lround(k.dragTo * track.maximum())));  // a drag
    EXPECT_NEAR(sample.number.value(), k.value, 1e-9);
    EXPECT_EQ(box.field().text(), QString(k.shown));
    QTest::keyClick(&track, Qt::Key_Escape);
    EXPECT_FALSE(box.dropDown().isVisible());
  }
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(InputForwardingTest, SettingTheKitFromItsOwnHandlerDoesNotLoop) {
  // A handler that writes back into the same control: the view must not feed
  // that write back into the kit again.
  sample.tabs.setTabIndex(1);
  int changes = 0;
  sample.combo.onChange = [&] {
    ++changes;
    if (sample.combo.itemIndex() == 1) sample.combo.setText("заменено");
  };
  emit static_cast<QComboBox&>(w("Combo")).activated(1);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(static_cast<QComboBox&>(w("Combo")).currentText(), QString("заменено"));
}

// Changes to controls on a page the operator does not see cost nothing until the page shows;
// then the widgets show what the kit holds.
TEST_F(InputForwardingTest, ControlsOnAHiddenPageCatchUpWhenItShows) {
  ASSERT_EQ(sample.tabs.tabIndex(), 0);
  sample.edit.setText("скрыт");
  sample.number.setValue(42);
  sample.combo.setVisible(false);
  sample.tabs.setTabIndex(1);
  EXPECT_EQ(static_cast<QLineEdit&>(w("Edit")).text(), QString("скрыт"));
  auto& box = static_cast<TrackNumberBox&>(w("Number"));
  EXPECT_EQ(box.field().text(), QString("42"));
  EXPECT_TRUE(box.isVisible());
  EXPECT_FALSE(w("Combo").isVisible());
  // On the page now shown, a change is shown at once.
  sample.edit.setText("видна");
  EXPECT_EQ(static_cast<QLineEdit&>(w("Edit")).text(), QString("видна"));
}

}  // namespace
