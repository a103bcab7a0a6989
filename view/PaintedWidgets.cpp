#include "view/PaintedWidgets.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <map>
#include <tuple>

#include "view/Drawings.h"

namespace kaldora::view {

void CircleWidget::setColors(QColor fill, QColor stroke) {
  if (fill == fill_ && stroke == stroke_) return;
  fill_ = fill, stroke_ = stroke;
  update();
}

namespace {

// A circle drawn once per size and pair of colours: an indicator takes a handful of colours,
// and an antialiased ellipse costs more than copying its pixels.
QPixmap circlePixmap(QSize size, qreal pixelRatio, QColor fill, QColor stroke) {
  using Key = std::tuple<int, int, qreal, QRgb, QRgb>;
  static std::map<Key, QPixmap> cache;
  const Key key{size.width(), size.height(), pixelRatio, fill.rgba(), stroke.rgba()};
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  // Colours are the program's own, so this stays small; a bound all the same.
  if (cache.size() >= 256) cache.clear();
  QPixmap pixmap(size * pixelRatio);
  pixmap.setDevicePixelRatio(pixelRatio);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(fill);
    // Half a pixel in, so the outline is not cut at the widget's edge.
    painter.drawEllipse(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  return cache.emplace(key, pixmap).first->second;
}

// Only the parts asked for, each as a plain copy of its rectangle.
void drawParts(QPainter& painter, const QRegion& region, const QPixmap& pixmap) {
  const qreal ratio = pixmap.devicePixelRatio();
  for (const QRect& part : region) {
    painter.drawPixmap(
        part, pixmap,
        QRectF(part.x() * ratio, part.y() * ratio, part.width() * ratio, part.height() * ratio));
  }
}

// The widget's picture from Qt's pixmap cache, or painted by `paint` on a transparent
// pixmap of the widget's size and kept there; then the parts asked for are copied.
template <class Paint>
void paintCached(QWidget& widget, const QPaintEvent& event, const QString& key, Paint paint) {
  QPixmap pixmap;
  if (!QPixmapCache::find(key, &pixmap)) {
    const qreal ratio = widget.devicePixelRatioF();
    pixmap = QPixmap(widget.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
      QPainter painter(&pixmap);
      painter.setFont(widget.font());
      paint(painter);
    }
    QPixmapCache::insert(key, pixmap);
  }
  QPainter painter(&widget);
  drawParts(painter, event.region(), pixmap);
}

// Nothing lies under the widget but its parent's own background: it is the parent's first
// child, and the parent paints a plain colour there (a panel's or a group's frame would not be).
bool onPlainBackground(const QWidget& widget) {
  const QWidget* parent = widget.parentWidget();
  if (parent == nullptr || parent->inherits("QFrame") || parent->inherits("QGroupBox")) {
    return false;
  }
  for (const QObject* sibling : parent->children()) {
    if (sibling->isWidgetType()) return sibling == &widget;
  }
  return false;
}

}  // namespace

void CircleWidget::paintEvent(QPaintEvent* event) {
  if (size().isEmpty()) return;
  QPainter painter(this);
  drawParts(painter, event->region(), circlePixmap(size(), devicePixelRatioF(), fill_, stroke_));
}

StatePictureWidget::StatePictureWidget(QWidget* parent)
    : QWidget(parent), opaque_(onPlainBackground(*this)) {
  setAttribute(Qt::WA_OpaquePaintEvent, opaque_);
}

void StatePictureWidget::setDrawing(const QString& name) {
  if (name == name_) return;
  name_ = name;
  update();
}

void StatePictureWidget::paintEvent(QPaintEvent* event) {
  QColor background;
  if (opaque_) {
    const QWidget& parent = *parentWidget();
    background = parent.palette().color(parent.backgroundRole());
  }
  const QPixmap pixmap =
      name_.isEmpty() ? QPixmap() : drawingPixmap(name_, size(), devicePixelRatioF(), background);
  if (pixmap.isNull() && !opaque_) return;
  QPainter painter(this);
  if (pixmap.isNull()) {
    painter.fillRect(rect(), background);
    return;
  }
  drawParts(painter, event->region(), pixmap);
}

void TextLabel::paintEvent(QPaintEvent* event) {
  if (wordWrap() || textFormat() != Qt::PlainText || frameShape() != QFrame::NoFrame ||
      margin() != 0) {
    QLabel::paintEvent(event);
    return;
  }
  if (text().isEmpty() || size().isEmpty()) return;
  // What QLabel itself does for such a label: the style's item text over the whole rectangle,
  // its tabs expanded (the alarm line starts with two).
  QStyleOption option;
  option.initFrom(this);
  const int flags =
      static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())) |
      Qt::TextExpandTabs |
      (layoutDirection() == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
  const qreal ratio = devicePixelRatioF();
  const QRgb color = option.palette.color(foregroundRole()).rgba();
  if (lookKey_.isEmpty() || color != lookColor_ || ratio != lookRatio_) {
    lookColor_ = color, lookRatio_ = ratio;
    lookKey_ = QStringLiteral("kaldora.label:%1:%2x%3@%4:%5:%6:%7:")
                   .arg(font().key())
                   .arg(width())
                   .arg(height())
                   .arg(ratio)
                   .arg(color, 0, 16)
                   .arg(flags)
                   .arg(isEnabled());
  }
  paintCached(*this, *event, lookKey_ + text(), [&](QPainter& painter) {
    style()->drawItemText(&painter, rect(), flags, option.palette, isEnabled(), text(),
                          foregroundRole());
  });
}

void TextLabel::changeEvent(QEvent* event) {
  lookKey_.clear();
  QLabel::changeEvent(event);
}

void TextLabel::resizeEvent(QResizeEvent* event) {
  lookKey_.clear();
  QLabel::resizeEvent(event);
}

void CachedProgressBar::paintEvent(QPaintEvent* event) {
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  if (size().isEmpty()) return;
  // Everything the style reads from the option, and the pixel ratio.
  const QString key = QStringLiteral("kaldora.progress:%1x%2@%3:%4:%5:%6:")
                          .arg(width())
                          .arg(height())
                          .arg(devicePixelRatioF())
                          .arg(option.palette.cacheKey())
                          .arg(static_cast<int>(option.state))
                          .arg(static_cast<int>(option.direction)) +
                      QStringLiteral("%1:%2:%3:%4:%5:%6:")
                          .arg(option.minimum)
                          .arg(option.maximum)
                          .arg(option.progress)
                          .arg(option.invertedAppearance)
                          .arg(option.textVisible)
                          .arg(static_cast<int>(option.textAlignment)) +
                      (option.textVisible ? option.text : QString());
  paintCached(*this, *event, key, [&](QPainter& painter) {
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
  });
}

}  // namespace kaldora::view
