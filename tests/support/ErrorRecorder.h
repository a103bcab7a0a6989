#pragma once
// Collects the texts that the default error handling would show in a message
// box, for as long as it lives.
#include <string>
#include <vector>

#include "kit/Application.h"

namespace testsupport {

class ErrorRecorder : public kit::ErrorDisplay {
 public:
  ErrorRecorder() { kit::setErrorDisplay(this); }
  ~ErrorRecorder() override { kit::setErrorDisplay(nullptr); }
  ErrorRecorder(const ErrorRecorder&) = delete;
  ErrorRecorder& operator=(const ErrorRecorder&) = delete;

  void showError(const std::string& text) override { texts.push_back(text); }

  std::vector<std::string> texts;
};

}  // namespace testsupport
