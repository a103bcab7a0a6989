#pragma once
// A one-line edit with an optional length limit and password mask.
#include <cstddef>
#include <string>

#include "kit/SimpleControls.h"

namespace kit {

class Edit : public TextControl {
 public:
  Edit(std::string name, Control* parent);

  // Texts longer than the limit are cut to it (counted in characters);
  // 0 means no limit.
  std::size_t maxLength() const { return maxLength_; }
  void setMaxLength(std::size_t maxLength);
  bool password() const { return password_; }
  void setPassword(bool password);

  void setText(const std::string& text) override;

 private:
  std::size_t maxLength_ = 0;
  bool password_ = false;
};

}  // namespace kit
