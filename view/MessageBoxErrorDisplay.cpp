#include "view/MessageBoxErrorDisplay.h"

#include <QApplication>
#include <QMessageBox>

#include "view/KitText.h"

namespace kaldora::view {

void MessageBoxErrorDisplay::showError(const std::string& text) {
  // Modal like the platform's: timers keep running in its nested loop.
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), toQString(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace kaldora::view
