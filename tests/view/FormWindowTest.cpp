// The window mirrors the kit form: widgets by kind, place, look and state,
// and they follow the kit's changes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <filesystem>

#include "SampleForm.h"
#include "view/FormWindow.h"
#include "view/PaintedWidgets.h"
#include "view/Screenshot.h"
#include "view/TextBindings.h"
#include "view/TrackNumberBox.h"

using kaldora::view::FormWindow;

namespace {

// Finds a control's widget by the kit control's name and checks its kind as well. An unknown name
// and a widget of another class both leave the cast null, so either way the test fails with an
// exception that carries the name, not with a crash on a null pointer.
template <class W>
W& widget(const FormWindow& window, const std::string& name) {
  auto* w = dynamic_cast<W*>(window.widgetOf(name));
  if (w == nullptr) throw std::runtime_error("no widget of the expected type for " + name);
  return *w;
}

// Renders the whole window afresh on each call, also while it is hidden, so a colour read after a
// kit change shows that change. The point is in window coordinates.
QColor pixelAt(FormWindow& window, QPoint at) { return window.grab().toImage().pixelColor(at); }

// The window is built from the form but not shown; a test that needs it on screen shows it itself.
class FormWindowTest : public testing::Test {
 protected:
  // Declared before the window, which is constructed from this form and so has to be destroyed
  // first. Members are destroyed in reverse order, so swapping the two would break both ends.
  SampleForm sample;
  FormWindow window{sample.form};
};

TEST_F(FormWindowTest, BuildsEachControlAsItsWidgetWithPlaceAndLook) {
  auto& label = widget<QLabel>(window, "Label");
  EXPECT_EQ(label.text(), QString("Температура"));
  EXPECT_EQ(label.geometry(), QRect(100, 10, 138, 30));
  // A pixel size, not a point size: QFont::pixelSize() gives -1 for a font that was set in points.
  EXPECT_EQ(label.font().pixelSize(), 20);
  EXPECT_TRUE(label.font().bold());
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_FALSE(label.wordWrap());

  auto& edit = widget<QLineEdit>(window, "Edit");
  EXPECT_EQ(edit.maxLength(), 5);
  EXPECT_EQ(edit.echoMode(), QLineEdit::Normal);
  sample.tabs.setTabIndex(1);  // a memo's text is laid out once its page shows
  EXPECT_EQ(widget<QPlainTextEdit>(window, "Memo").toPlainText(), QString("первая\nвторая"));
  EXPECT_EQ(widget<QPushButton>(window, "Button").text(), QString("Пуск"));
  EXPECT_EQ(widget<kaldora::view::TrackNumberBox>(window, "Number").field().text(), QString("21"));
  EXPECT_EQ(widget<QTimeEdit>(window, "Time").text(), QString("9:05"));  // the kit's H:MM
  auto& combo = widget<QComboBox>(window, "Combo");
  EXPECT_EQ(combo.count(), 2);
  // No item chosen is -1 with an empty text; a QComboBox left to itself would select the first
  // item it is given.
  EXPECT_EQ(combo.currentIndex(), -1);
  EXPECT_EQ(combo.currentText(), QString());
  EXPECT_EQ(widget<kaldora::view::StatePictureWidget>(window, "Picture").drawingName(),
            QString("lamp_off"));
  EXPECT_FALSE(widget<QProgressBar>(window, "Progress").isTextVisible());

  // Later controls lie above earlier ones: the caption over the picture.
  QWidget* page = window.widgetOf("Page0");
  EXPECT_EQ(page->childAt(QPoint(25, 45)),
            window.widgetOf("Picture"));  // the caption lets the mouse through
  // Qt paints siblings in the order of children(), the last on top. The stacking has to be read
  // here because childAt() skips the caption and would give the picture in either order.
  EXPECT_GT(page->children().indexOf(window.widgetOf("Caption")),
            page->children().indexOf(window.widgetOf("Picture")));
}

// Child geometry is relative to the parent. The bottom-aligned bar is 5 high, so it starts at 40 -
// 5 = 35 in the panel at first and at 60 - 5 = 55 once the panel is 60 high; the panel's own move
// to 100, 200 does not show in these numbers.
TEST_F(FormWindowTest, AlignedChildrenTakeTheirEdgesAndTheClientArea) {
  EXPECT_EQ(window.widgetOf("Tabs")->geometry(), QRect(0, 0, 400, 300));
  EXPECT_EQ(window.widgetOf("PanelLine")->geometry(), QRect(0, 0, 200, 24));
  EXPECT_EQ(window.widgetOf("Progress")->geometry(), QRect(0, 35, 200, 5));
  // The panel grows: its aligned children follow.
  sample.panel.setBounds(100, 200, 250, 60);
  EXPECT_EQ(window.widgetOf("PanelLine")->geometry(), QRect(0, 0, 250, 24));
  EXPECT_EQ(window.widgetOf("Progress")->geometry(), QRect(0, 55, 250, 5));
}

TEST_F(FormWindowTest, TabsSitAtTheBottomWithTheirOwnWidthsAndHeight) {
  auto& tabs = widget<QTabWidget>(window, "Tabs");
  window.show();
  EXPECT_EQ(tabs.tabPosition(), QTabWidget::South);
  QTabBar& bar = *tabs.tabBar();
  EXPECT_EQ(bar.tabRect(0).size(), QSize(91, 30));
  EXPECT_EQ(bar.tabRect(2).size(), QSize(106, 30));
  EXPECT_FALSE(bar.isTabEnabled(2));
  EXPECT_TRUE(bar.isTabEnabled(1));
  // The page is the whole client area above the tab row.
  EXPECT_EQ(window.widgetOf("Page0")->geometry(), QRect(0, 0, 400, 270));
  // QRect::bottom() is the last row inside the rectangle, top + height - 1: the row starts under
  // the 270 high page, so 270 + 30 - 1 = 299.
  EXPECT_EQ(bar.geometry().bottom(), 299);
  window.hide();
}

// Every check reads the widget straight after the kit's setter, with no turn of the event loop
// between them, so the window has to update within the call itself. The memo's page is brought up
// before its text is checked, since a hidden page is not kept up to date.
TEST_F(FormWindowTest, WidgetsFollowTheKit) {
  sample.label.setText("на улице");
  sample.label.setTextColor(kit::kMediumBlue);
  sample.label.setBounds(5, 6, 70, 31);
  auto& label = widget<QLabel>(window, "Label");
  EXPECT_EQ(label.text(), QString("на улице"));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 0xCD));
  EXPECT_EQ(label.geometry(), QRect(5, 6, 70, 31));
  sample.label.setTextColor(kit::kStyleColor);  // back to the palette's own colour
  EXPECT_EQ(label.palette().color(QPalette::WindowText),
            window.palette().color(QPalette::WindowText));

  sample.edit.setPassword(true);
  // Six Cyrillic letters, two bytes each in UTF-8: the limit of 5 counts characters, so five
  // letters (10 bytes) remain. text() gives the real text even in password mode, where only the
  // display is masked.
  sample.edit.setText("секрет");  // cut to 5 characters by the kit
  EXPECT_EQ(widget<QLineEdit>(window, "Edit").echoMode(), QLineEdit::Password);
  EXPECT_EQ(widget<QLineEdit>(window, "Edit").text(), QString("секре"));

  sample.tabs.setTabIndex(1);
  sample.memo.setText("a\r\nb\r\n");  // the kit keeps an empty last line
  EXPECT_EQ(widget<QPlainTextEdit>(window, "Memo").toPlainText(), QString("a\nb\n"));
  // Clearing leaves no text at all, not even the empty last line kept above.
  sample.memo.clearContent();
  EXPECT_EQ(widget<QPlainTextEdit>(window, "Memo").toPlainText(), QString());

  sample.number.setDecimalDigits(1);
  // The value is held to the range first and then shown with the one decimal digit set above: 500
  // becomes 90 and reads "90.0".
  sample.number.setValue(500);  // clamped to 90
  EXPECT_EQ(widget<kaldora::view::TrackNumberBox>(window, "Number").field().text(),
            QString("90.0"));
  sample.time.setTime(23, 59);
  EXPECT_EQ(widget<QTimeEdit>(window, "Time").text(), QString("23:59"));
  sample.combo.setItemIndex(1);
  EXPECT_EQ(widget<QComboBox>(window, "Combo").currentText(), QString("Выходные"));
  sample.combo.setItemIndex(-1);
  EXPECT_EQ(widget<QComboBox>(window, "Combo").currentText(), QString());
  sample.combo.setItems({"x"});
  EXPECT_EQ(widget<QComboBox>(window, "Combo").count(), 1);

  // The widget runs on a finer scale than the kit: the kit's 2 stands at 500 on the bar.
  sample.progress.setValue(2);
  EXPECT_EQ(widget<QProgressBar>(window, "Progress").value(), 500);  // half of the range

  sample.button.setEnabled(false);
  EXPECT_FALSE(window.widgetOf("Button")->isEnabled());
  sample.tabs.setTabIndex(1);
  EXPECT_EQ(widget<QTabWidget>(window, "Tabs").currentIndex(), 1);
  sample.page1.setCaption("НАСТРОЙКИ");
  EXPECT_EQ(widget<QTabWidget>(window, "Tabs").tabText(1), QString("НАСТРОЙКИ"));
  // Qt moves to another tab when the current one is hidden. The view has to undo that, or the
  // widget and the kit would disagree about the current page.
  sample.page1.setVisible(false);
  EXPECT_FALSE(widget<QTabWidget>(window, "Tabs").isTabVisible(1));
  EXPECT_EQ(widget<QTabWidget>(window, "Tabs").currentIndex(), 1);  // the kit's page, not Qt's pick
}

TEST_F(FormWindowTest, VisibilityFollowsTheKitOnScreen) {
  // isVisible() is true only when all the parents are visible too, so the window must be on screen
  // before a child's own visibility can be told.
  window.show();
  sample.form.show();
  EXPECT_TRUE(window.widgetOf("Circle")->isVisible());
  sample.circle.setVisible(false);
  EXPECT_FALSE(window.widgetOf("Circle")->isVisible());
  sample.circle.setVisible(true);
  EXPECT_TRUE(window.widgetOf("Circle")->isVisible());
  sample.form.close();
}

TEST_F(FormWindowTest, GrabShowsDrawingsCircleAndTextAndWritesPng) {
  // Picture at 10,10 (80 × 80) on page 0: the drawing fills it (square in square).
  const QPoint pictureCentre(50, 30);  // beside the caption that lies over it
  // The tab widget and its first page both start at 0, 0, so page coordinates serve as window
  // coordinates here.
  EXPECT_EQ(pixelAt(window, pictureCentre), QColor(0x80, 0x80, 0x80));
  sample.picture.setItemIndex(1);
  EXPECT_EQ(pixelAt(window, pictureCentre), QColor(0, 0xC0, 0));

  EXPECT_EQ(pixelAt(window, QPoint(285, 45)), QColor(Qt::red));  // circle's middle
  // This point is 33 px left of and 33 px above the middle at 285, 45, about 47 px away on the
  // diagonal, so a filled rectangle would colour it but the ellipse does not.
  EXPECT_NE(pixelAt(window, QPoint(252, 12)), QColor(Qt::red));  // outside the ellipse, in its box
  // The first colour is the fill, as the white middle below shows.
  sample.circle.setColors(kit::kWhite, kit::kRed);
  EXPECT_EQ(pixelAt(window, QPoint(285, 45)), QColor(Qt::white));

  // Red text inside the label's box, none above it.
  const QImage image = window.grab().toImage();
  // Counts the strongly red pixels in the label's 138 × 30 box, x 100 to 237 and y 10 to 39. The
  // thresholds let in slightly blended edge pixels, and the low bound of 50 keeps the check
  // independent of the exact glyph shapes.
  int red = 0;
  for (int y = 10; y < 40; ++y) {
    for (int x = 100; x < 238; ++x)
      red += image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).green() < 80;
  }
  EXPECT_GT(red, 50);

  QTemporaryDir dir;
  const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / "sample.png";
  kaldora::view::grabToPng(window, path);
  EXPECT_EQ(QImage(QString::fromStdString(path.string())).size(), QSize(400, 300));
  // A file that cannot be written is an exception to the caller, not a silent loss of the picture.
  EXPECT_THROW(kaldora::view::grabToPng(window, "/nonexistent-folder/x.png"), std::runtime_error);
}

// Painting happens on every grab, so two grabs show whether the report repeats. The first and last
// finds coincide only for a single mention; the check against npos comes first because two failed
// finds would be equal as well.
TEST_F(FormWindowTest, AMissingDrawingPaintsNothingAndIsReportedOnce) {
  sample.picture.setItems({"no_such_drawing"});
  testing::internal::CaptureStderr();
  window.grab();
  window.grab();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no_such_drawing"), std::string::npos);
  EXPECT_EQ(err.find("no_such_drawing"), err.rfind("no_such_drawing"));
}

TEST(FormWindowSettings, WindowTakesCaptionSizeBorderAndStayOnTop) {
  // The form is constructed on this loop, so the loop is declared first and outlives it.
  kaldora::view::QtEventLoop loop;
  kit::Form form("Form6", loop);
  form.setCaption("О Ш И Б К А");
  form.setClientSize(372, 147);
  form.setBorderStyle(kit::BorderStyle::ToolWindow);
  form.setStayOnTop(true);
  form.setBorderIcons({false, false, false});
  FormWindow window(form);
  EXPECT_EQ(window.windowTitle(), QString("О Ш И Б К А"));
  // Equal minimum and maximum sizes are what keep the operator from resizing the window.
  EXPECT_EQ(window.minimumSize(), QSize(372, 147));
  EXPECT_EQ(window.maximumSize(), QSize(372, 147));
  const Qt::WindowFlags flags = window.windowFlags();
  // Qt's window types share bits, so the type is compared whole under the mask; testing for the
  // Qt::Tool bits alone could match other types.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  // Without this hint Qt adds its default title bar buttons by itself, whatever the other flags
  // leave out.
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_FALSE(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint));

  // The same live window has to give up its fixed size: QWIDGETSIZE_MAX is Qt's value for no
  // maximum. Empty braces restore the default border icons, among them the close button.
  form.setBorderStyle(kit::BorderStyle::Sizeable);
  form.setBorderIcons({});
  form.setClientSize(500, 200);
  EXPECT_EQ(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(window.size(), QSize(500, 200));
  EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

// Closing from either side has to end with both the form and the window hidden and with onClose
// run once: the count goes to 1 after the window's close and to 2 after the form's, with no extra
// call echoed back from the other side.
TEST(FormWindowSettings, KitShowAndCloseDriveTheWindowAndItsCloseButtonAsksTheKit) {
  kaldora::view::QtEventLoop loop;
  kit::Form form("Form5", loop);
  form.setClientSize(532, 78);
  int closes = 0;
  form.onClose = [&] { ++closes; };
  FormWindow window(form);
  EXPECT_FALSE(window.isVisible());
  form.show();
  EXPECT_TRUE(window.isVisible());
  form.setStayOnTop(true);  // new flags re-create the window; it stays shown
  EXPECT_TRUE(window.isVisible());
  window.close();  // the title bar's close button
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(form.visible());
  EXPECT_FALSE(window.isVisible());
  form.show();
  EXPECT_TRUE(window.isVisible());
  form.close();
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(window.isVisible());
}

// With the form already visible no later show will arrive, so the window must take over the state
// it finds while it is being constructed.
TEST(FormWindowSettings, AFormShownBeforeTheWindowExistsAppearsAtOnce) {
  kaldora::view::QtEventLoop loop;
  kit::Form form("Form2", loop);
  form.setClientSize(200, 100);
  form.add<kit::Label>("L").setText("x");
  form.show();
  FormWindow window(form);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.widgetOf("L")->isVisible());
  form.close();
}

// A memo on a hidden page costs nothing until the page shows, and a text
// far longer than any reply is shown cut while the kit keeps it whole.
TEST_F(FormWindowTest, MemoTextIsLaidOutWhenShownAndCutWhenHuge) {
  auto& memo = widget<QPlainTextEdit>(window, "Memo");
  // One line of 8 MiB, so the cut has to fall inside a line and cannot rely on line ends.
  const std::string huge(8 * 1024 * 1024, '7');
  sample.memo.setLines({"ответ", huge, "конец"});
  EXPECT_EQ(memo.toPlainText(), QString()) << "page hidden: not laid out";

  sample.tabs.setTabIndex(1);
  const QString shown = memo.toPlainText();
  // The limit counts the kit's own text; the one character more is the ellipsis (U+2026) that
  // marks the cut.
  EXPECT_EQ(shown.size(), kaldora::view::MemoBinding::kShownLimit + 1);
  EXPECT_TRUE(shown.startsWith(QString("ответ\n7777")));
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_TRUE(memo.isReadOnly()) << "a cut text must not be edited back into the kit";
  EXPECT_EQ(sample.memo.lines(), (std::vector<std::string>{"ответ", huge, "конец"}));

  // A text that fits whole makes the memo editable again, so read-only lasts only as long as the
  // cut.
  sample.memo.setLines({"короткий"});
  EXPECT_EQ(memo.toPlainText(), QString("короткий"));
  EXPECT_FALSE(memo.isReadOnly());
  sample.tabs.setTabIndex(0);
  // With the page hidden the widget keeps its old text, and showing the page brings in the kit's
  // current one.
  sample.memo.setLines({"пока скрыт"});
  EXPECT_EQ(memo.toPlainText(), QString("короткий"));
  sample.tabs.setTabIndex(1);
  EXPECT_EQ(memo.toPlainText(), QString("пока скрыт"));
}

}  // namespace
