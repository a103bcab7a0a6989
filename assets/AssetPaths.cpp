/*
 * Joins a drawing's base name into its SVG resource path.
 */
#include "assets/AssetPaths.h"

namespace kaldora::assets {

QString drawingPath(const QString& baseName) {
  return QStringLiteral(":/drawings/") + baseName + QStringLiteral(".svg");
}

}  // namespace kaldora::assets
