/*
 * Builds Qt fonts and palettes from the kit's values, each starting from a default so that what
 * the kit leaves unset still comes from the application or the parent widget.
 */
#include "view/KitText.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kaldora::view {

QFont toQFont(const kit::Font& font) {
  QFont result = QApplication::font();
  if (!font.family.empty()) result.setFamilies({toQString(font.family)});
  // Rounded to whole pixels, 12.5 giving 13, and held at 1 or more because Qt rejects a pixel size
  // of zero or less.
  result.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size))));
  switch (font.weight) {
    case kit::FontWeight::Normal:
      result.setWeight(QFont::Normal);
      break;
    case kit::FontWeight::Medium:
      result.setWeight(QFont::Medium);
      break;
    case kit::FontWeight::Semibold:
      result.setWeight(QFont::DemiBold);
      break;
    case kit::FontWeight::Bold:
      result.setWeight(QFont::Bold);
      break;
  }
  result.setItalic(font.italic);
  return result;
}

void applyTextColor(QWidget& widget, kit::Color color) {
  // A palette with no role set inherits everything from the parent, which is
  // how the style colour comes back.
  QPalette palette;
  if (color != kit::kStyleColor) {
    const QColor qcolor = toQColor(color);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      // Disabled is left out, so a disabled widget keeps its inherited disabled text colour.
      palette.setColor(QPalette::Active, role, qcolor);
      palette.setColor(QPalette::Inactive, role, qcolor);
    }
  }
  widget.setPalette(palette);
}

}  // namespace kaldora::view
