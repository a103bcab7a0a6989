// Widgets that keep what they painted must show what Qt's own painting shows, and
// follow every change of their state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "view/PaintedWidgets.h"

namespace {

using kaldora::view::StatePictureWidget;
using kaldora::view::TextLabel;

// A plain page with one label on it: the window's colour under a transparent label.
struct LabelPage {
  QWidget page;
  QLabel* label;

  explicit LabelPage(bool cached) {
    page.resize(320, 60);
    page.setAutoFillBackground(true);
    label = cached ? new TextLabel(&page) : new QLabel(&page);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setMargin(0);
    label->setGeometry(10, 10, 280, 30);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(24);
    font.setBold(true);
    label->setFont(font);
  }
  QImage image() { return page.grab().toImage(); }
};

TEST(TextLabel, PaintsWhatQLabelPaintsThroughEveryChange) {
  LabelPage plain(false), cached(true);
  const struct {
    const char* change;
    std::function<void(QLabel&)> apply;
  } steps[] = {
      {"a message", [](QLabel& l) { l.setText(QStringLiteral("Авария подпитки")); }},
      {"a reading", [](QLabel& l) { l.setText(QStringLiteral("74°C")); }},
      {"back to the message", [](QLabel& l) { l.setText(QStringLiteral("Авария подпитки")); }},
      {"tabs", [](QLabel& l) { l.setText(QStringLiteral("\t\tАварийных сообщений нет")); }},
      {"red",
       [](QLabel& l) {
         QPalette palette;
         palette.setColor(QPalette::WindowText, Qt::red);
         l.setPalette(palette);
       }},
      {"smaller font",
       [](QLabel& l) {
         QFont font = l.font();
         font.setPixelSize(13);
         l.setFont(font);
       }},
      {"narrower than its text", [](QLabel& l) { l.resize(60, 30); }},
      {"disabled", [](QLabel& l) { l.setEnabled(false); }},
      {"wrapped",
       [](QLabel& l) {
         l.resize(280, 45);
         l.setWordWrap(true);
         l.setText(QStringLiteral("проверьте давление в системе и водопровод"));
       }},
      {"emptied", [](QLabel& l) { l.setText(QString()); }},
  };
  for (const auto& step : steps) {
    step.apply(*plain.label);
    step.apply(*cached.label);
    EXPECT_EQ(cached.image(), plain.image()) << "after: " << step.change;
  }
}

TEST(TextLabel, TwoLabelsWithOneTextKeepTheirOwnLooks) {
  LabelPage black(true), blue(true);
  QPalette palette;
  palette.setColor(QPalette::WindowText, Qt::blue);
  blue.label->setPalette(palette);
  black.label->setText(QStringLiteral("Котловой контур"));
  blue.label->setText(QStringLiteral("Котловой контур"));
  LabelPage reference(false);
  reference.label->setPalette(palette);
  reference.label->setText(QStringLiteral("Котловой контур"));
  EXPECT_NE(black.image(), blue.image());
  EXPECT_EQ(blue.image(), reference.image());
}

// The largest difference of one colour channel between two images of one size.
int maxDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                       std::abs(p.blue() - q.blue())});
    }
  }
  return most;
}

// Edge pixels of the bar's rounded ends are half transparent: laid on the page through a
// premultiplied pixmap, their colour may round one step apart.
TEST(CachedProgressBar, PaintsWhatQProgressBarPaintsAtEveryStep) {
  QWidget plainPage, cachedPage;
  QProgressBar plain(&plainPage);
  kaldora::view::CachedProgressBar cached(&cachedPage);
  for (QWidget* page : {&plainPage, &cachedPage}) {
    page->resize(200, 20);
    page->setAutoFillBackground(true);
  }
  for (QProgressBar* bar : {&plain, static_cast<QProgressBar*>(&cached)}) {
    bar->setGeometry(0, 2, 176, 16);
    bar->setTextVisible(false);
    bar->setRange(0, 1000);
  }
  // The poll's steps, the same steps again (from the cache), then other looks.
  for (const int value : {0, 200, 400, 600, 800, 1000, 0, 200, 400}) {
    plain.setValue(value);
    cached.setValue(value);
    EXPECT_LE(maxDifference(cachedPage.grab().toImage(), plainPage.grab().toImage()), 1)
        << "at " << value;
  }
  plain.setEnabled(false), cached.setEnabled(false);
  EXPECT_LE(maxDifference(cachedPage.grab().toImage(), plainPage.grab().toImage()), 1)
      << "disabled";
  plain.setTextVisible(true), cached.setTextVisible(true);
  EXPECT_LE(maxDifference(cachedPage.grab().toImage(), plainPage.grab().toImage()), 1)
      << "with its text";
  plain.resize(120, 16), cached.resize(120, 16);
  EXPECT_LE(maxDifference(cachedPage.grab().toImage(), plainPage.grab().toImage()), 1)
      << "narrower";
}

// The scheme lies first on its page: nothing but the page's colour is under it, so it paints
// that colour itself and the page need not be painted beneath it.
TEST(StatePicture, OnlyAPictureWithNothingUnderItIsOpaque) {
  QWidget page;
  page.resize(200, 120);
  auto* scheme = new StatePictureWidget(&page);
  scheme->setGeometry(0, 0, 200, 100);  // wider than the square drawing: margins of page colour
  auto* lamp = new StatePictureWidget(&page);
  lamp->setGeometry(20, 20, 40, 40);
  auto* panel = new QFrame(&page);
  auto* onPanel = new StatePictureWidget(panel);
  EXPECT_TRUE(scheme->isOpaque());
  EXPECT_TRUE(scheme->testAttribute(Qt::WA_OpaquePaintEvent));
  EXPECT_FALSE(lamp->isOpaque());
  EXPECT_FALSE(onPanel->isOpaque());

  QPalette palette = page.palette();
  palette.setColor(QPalette::Window, QColor(0xD4, 0xD0, 0xC8));
  page.setPalette(palette);
  page.setAutoFillBackground(true);
  scheme->setDrawing(QStringLiteral("lamp_off"));
  lamp->setDrawing(QStringLiteral("lamp_on"));
  const QImage image = page.grab().toImage();
  EXPECT_EQ(image.pixelColor(5, 50), QColor(0xD4, 0xD0, 0xC8)) << "the scheme's margin";
  EXPECT_EQ(image.pixelColor(100, 50), QColor(0x80, 0x80, 0x80)) << "the scheme's drawing";
  EXPECT_EQ(image.pixelColor(40, 40), QColor(0, 0xC0, 0)) << "the lamp over it";

  scheme->setDrawing(QString());  // no drawing: the page's colour all over
  EXPECT_EQ(page.grab().toImage().pixelColor(100, 50), QColor(0xD4, 0xD0, 0xC8));
}

}  // namespace
