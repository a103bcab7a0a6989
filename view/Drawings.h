#pragma once
// The SVG drawings of the state pictures, loaded once per name from the
// resources under :/drawings/.
#include <QString>

class QSvgRenderer;

namespace kaldora::view {

// The renderer of drawing "<name>.svg", or nullptr when there is no such
// drawing; a missing drawing is reported once on stderr.
QSvgRenderer* drawing(const QString& name);

}  // namespace kaldora::view
