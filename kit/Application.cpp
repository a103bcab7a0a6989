#include "kit/Application.h"

#include <iostream>

#include "kit/Errors.h"

namespace kit {
namespace {

ErrorDisplay* g_display = nullptr;

}  // namespace

void setErrorDisplay(ErrorDisplay* display) { g_display = display; }

void showException(std::exception_ptr error) {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    // Not one of ours: shown like the framework does, with an empty text.
  }
  if (g_display != nullptr) {
    g_display->showError(text);
  } else {
    std::cerr << "error: " << text << '\n';
  }
}

}  // namespace kit
