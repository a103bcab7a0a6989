#pragma once
// Settings of the Qt application that the view relies on.
namespace kaldora::view {

// Settings read from the environment when the QApplication is created; call
// right before it. What the user has set is left as it is.
void prepareEnvironment();

// Call once, right after the QApplication is created and before any FormWindow.
void prepareApplication();

}  // namespace kaldora::view
