#include "view/Drawings.h"

#include <QFile>
#include <QHash>
#include <QSvgRenderer>
#include <iostream>
#include <memory>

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
  cache.insert(name, renderer);
  return renderer.get();
}

}  // namespace kaldora::view
