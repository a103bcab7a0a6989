// The kit's font sizes are logical pixels: the texts of the diagram and the
// small windows fit the boxes they were laid out in (at 4/3 of the size, as
// points at 96 dpi, most of them would run over).
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>

#include "view/KitText.h"

namespace {

struct Box {
  const char* text;
  double size;
  kit::FontWeight weight;
  int width, height;
};

// Arial captions with their boxes, from the windows' element tables.
const Box kBoxes[] = {
    {"Температура", 20, kit::FontWeight::Normal, 138, 30},
    {"на улице", 20, kit::FontWeight::Normal, 106, 30},
    {"Калдора-25  v1.5", 20, kit::FontWeight::Bold, 175, 30},
    {"Котловой контур подача", 20, kit::FontWeight::Normal, 286, 30},
    {"Резервный котел", 20, kit::FontWeight::Normal, 194, 30},
    {"водоснабжения", 20, kit::FontWeight::Normal, 163, 30},
    {"Текущий режим", 20, kit::FontWeight::Normal, 170, 30},
    {"1 контур", 20, kit::FontWeight::Normal, 102, 30},
    {"ВВЕДИТЕ ПАРОЛЬ", 16, kit::FontWeight::Normal, 145, 17},
};

TEST(FontSizeTest, ArialIsDrawnWithAMetricCompatibleFace) {
  const QFontInfo info(kaldora::view::toQFont(kit::Font{"Arial", 20}));
  EXPECT_TRUE(info.family() == "Arial" || info.family() == "Liberation Sans")
      << info.family().toStdString();
  EXPECT_EQ(info.pixelSize(), 20);
}

TEST(FontSizeTest, CaptionsFitTheirBoxesWide) {
  for (const Box& box : kBoxes) {
    const QFontMetricsF metrics(kaldora::view::toQFont(kit::Font{"Arial", box.size, box.weight}));
    const double width = metrics.horizontalAdvance(QString::fromUtf8(box.text));
    EXPECT_LE(width, box.width) << box.text;
  }
}

}  // namespace
