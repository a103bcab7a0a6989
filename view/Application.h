#pragma once
// Settings of the Qt application that the view relies on; call once, right
// after the QApplication is created and before any FormWindow.
namespace kaldora::view {

// Settings read from the environment when the QApplication is created; call
// right before it. What the user has set is left as it is.
void prepareEnvironment();

void prepareApplication();

}  // namespace kaldora::view
