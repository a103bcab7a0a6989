/*
 * Renders the window with its child widgets into a pixmap and encodes that; a null pixmap and a
 * failed save raise the same exception.
 */
#include "view/Screenshot.h"

#include <QPixmap>
#include <stdexcept>

#include "view/FormWindow.h"

namespace kaldora::view {

void grabToPng(FormWindow& window, const std::filesystem::path& path) {
  const QPixmap pixmap = window.grab();
  if (pixmap.isNull() || !pixmap.save(QString::fromStdString(path.string()), "PNG")) {
    throw std::runtime_error("cannot write the screenshot " + path.string());
  }
}

}  // namespace kaldora::view
