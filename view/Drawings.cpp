/*
 * Turns a named SVG resource into a ready pixmap through two function-static caches. A pixmap
 * request first gets the parsed renderer by name, then looks for a finished picture, and paints
 * one only when both the drawing exists and the picture is new.
 */
#include "view/Drawings.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <iostream>
#include <map>
#include <memory>
#include <tuple>

namespace kaldora::view {

QSvgRenderer* drawing(const QString& name) {
  // Renderers live until the program ends; there are a few dozen drawings.
  static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
  if (const auto found = cache.constFind(name); found != cache.constEnd()) return found->get();
  const QString path = QStringLiteral(":/drawings/%1.svg").arg(name);
  std::shared_ptr<QSvgRenderer> renderer;
  if (QFile::exists(path)) {
    renderer = std::make_shared<QSvgRenderer>(path);
    if (!renderer->isValid()) {
      std::cerr << "kaldora: drawing " << path.toStdString() << " is not a valid SVG file\n";
      renderer.reset();
    }
  } else {
    std::cerr << "kaldora: drawing " << path.toStdString() << " not found\n";
  }
  // A failed load is stored too, as a null pointer, so later calls return nullptr without checking
  // the file or reporting again.
  cache.insert(name, renderer);
  return renderer.get();
}

QPixmap drawingPixmap(const QString& name, QSize size, qreal pixelRatio, const QColor& background) {
  QSvgRenderer* renderer = drawing(name);
  if (renderer == nullptr || size.isEmpty()) return {};
  // A few dozen drawings in the few sizes the forms give them.
  using Key = std::tuple<QString, int, int, qreal, QRgb>;
  static std::map<Key, QPixmap> cache;
  // A transparent colour stands for "no background": rgba 0 is no opaque colour.
  const QRgb fill = background.isValid() ? background.rgba() : 0;
  const Key key{name, size.width(), size.height(), pixelRatio, fill};
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  QSizeF fitted = renderer->defaultSize();
  // A drawing with no size of its own takes the whole box.
  if (fitted.isEmpty()) fitted = QSizeF(size);
  fitted.scale(QSizeF(size), Qt::KeepAspectRatio);
  // Centres the fitted drawing: one of 200x100 in a 100x100 box shrinks to 100x50 and starts at y
  // = 25.
  const QRectF target((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2,
                      fitted.width(), fitted.height());
  // Allocated in device pixels; the ratio set next lets the painter use logical ones, so target
  // needs no scaling.
  QPixmap pixmap(size * pixelRatio);
  pixmap.setDevicePixelRatio(pixelRatio);
  pixmap.fill(QColor::fromRgba(fill));
  {
    QPainter painter(&pixmap);
    renderer->render(&painter, target);
  }
  cache.emplace(key, pixmap);
  return pixmap;
}

}  // namespace kaldora::view
