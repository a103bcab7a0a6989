#include "view/PaintedWidgets.h"

#include <QPainter>

#include "view/Drawings.h"

namespace kaldora::view {

void CircleWidget::setColors(QColor fill, QColor stroke) {
  if (fill == fill_ && stroke == stroke_) return;
  fill_ = fill, stroke_ = stroke;
  update();
}

void CircleWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(stroke_, 1));
  painter.setBrush(fill_);
  // Half a pixel in, so the outline is not cut at the widget's edge.
  painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void StatePictureWidget::setDrawing(const QString& name) {
  if (name == name_) return;
  name_ = name;
  update();
}

void StatePictureWidget::paintEvent(QPaintEvent*) {
  if (name_.isEmpty()) return;
  const QPixmap pixmap = drawingPixmap(name_, size(), devicePixelRatioF());
  if (pixmap.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, pixmap);
}

}  // namespace kaldora::view
