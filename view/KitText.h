#pragma once
// Conversions at the boundary between the kit's values and Qt's: UTF-8 texts,
// fonts and ARGB colours.
#include <QColor>
#include <QFont>
#include <QString>
#include <string>

#include "kit/Control.h"

class QWidget;

namespace kaldora::view {

inline QString toQString(const std::string& text) { return QString::fromStdString(text); }
inline std::string toStd(const QString& text) { return text.toStdString(); }

// The kit's font sizes are the platform's logical pixels, so size 20 is a
// 20-pixel font (see FontSizeTest for the boxes this has to fit).
QFont toQFont(const kit::Font& font);

inline QColor toQColor(kit::Color color) { return QColor::fromRgba(color); }

// Sets the widget's text colours; the style colour (0) restores the palette's.
void applyTextColor(QWidget& widget, kit::Color color);

}  // namespace kaldora::view
