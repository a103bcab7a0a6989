#include "view/Application.h"

#include <QApplication>
#include <QFont>
#include <clocale>

namespace kaldora::view {

void prepareApplication() {
  // Qt sets the C locale from the desktop's language; the kit's numbers are
  // written and read with a decimal point.
  std::setlocale(LC_NUMERIC, "C");
  // The forms ask for Arial; Liberation Sans has the same metrics, so texts
  // fit their boxes where Arial is missing.
  QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
  // One style everywhere, so the windows look alike on every desktop.
  QApplication::setStyle(QStringLiteral("Fusion"));
}

}  // namespace kaldora::view
