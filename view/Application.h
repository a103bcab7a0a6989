#pragma once
// Settings of the Qt application that the view relies on; call once, right
// after the QApplication is created and before any FormWindow.
namespace kaldora::view {

void prepareApplication();

}  // namespace kaldora::view
