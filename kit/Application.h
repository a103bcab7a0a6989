#pragma once
// The application's default error handling: an exception that leaves an
// event handler is shown as a message and the program goes on.
#include <exception>
#include <functional>
#include <string>

namespace kit {

// Where error texts go: a message box in the view, a recorder in tests.
class ErrorDisplay {
 public:
  virtual ~ErrorDisplay() = default;
  virtual void showError(const std::string& text) = 0;
};

// Installs the display; nullptr restores the default (one line on stderr).
void setErrorDisplay(ErrorDisplay* display);

// Shows the exception's text through the installed display.
void showException(std::exception_ptr error);

// Runs an event handler inside the default error handling.
template <class F>
void runHandler(F&& handler) {
  try {
    handler();
  } catch (...) {
    showException(std::current_exception());
  }
}

}  // namespace kit
