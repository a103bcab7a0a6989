#pragma once
// The SVG drawings of the state pictures, loaded once per name from the
// resources under :/drawings/.
#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

class QSvgRenderer;

namespace kaldora::view {

// The renderer of drawing "<name>.svg", or nullptr when there is no such
// drawing; a missing drawing is reported once on stderr.
QSvgRenderer* drawing(const QString& name);

// Drawing "<name>.svg" fitted into a widget of this size (aspect ratio kept,
// centred, transparent around), rendered once per name, size and pixel ratio
// and kept: a poll repaints pictures far more often than their size changes.
// A null pixmap when there is no such drawing. With a valid background the
// pixmap is opaque: the drawing laid on that colour.
QPixmap drawingPixmap(const QString& name, QSize size, qreal pixelRatio,
                      const QColor& background = {});

}  // namespace kaldora::view
