#include "view/PaintedWidgets.h"

#include <QPainter>
#include <QSvgRenderer>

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
  QSvgRenderer* renderer = drawing(name_);
  if (renderer == nullptr) return;
  QSizeF size = renderer->defaultSize();
  if (size.isEmpty()) size = QSizeF(this->size());
  size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
  const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                      size.height());
  QPainter painter(this);
  renderer->render(&painter, target);
}

}  // namespace kaldora::view
