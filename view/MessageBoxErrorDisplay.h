#pragma once
// The application's default error display: a message box with the text.
#include "kit/Application.h"

namespace kaldora::view {

class MessageBoxErrorDisplay : public kit::ErrorDisplay {
 public:
  void showError(const std::string& text) override;
};

}  // namespace kaldora::view
