#include "view/Application.h"

#include <QApplication>
#include <QFont>
#include <clocale>

namespace kaldora::view {

void prepareEnvironment() {
  // Without X shared memory every repaint is one message to the X server. With it, Qt waits
  // for the server's answer before it paints into the shared image again: a round trip and
  // two more thread wake-ups for each timer tick that moves the progress bar, which is most
  // of what a console costs while it only watches. Its repaints are small, so the copy
  // through the socket costs less than the wait.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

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
