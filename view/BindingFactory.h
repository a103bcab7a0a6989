#pragma once
// Creates the widget and binding that show one kit control, by its kind.
#include <memory>

#include "view/ControlBinding.h"

namespace kaldora::view {

std::unique_ptr<ControlBinding> createBinding(kit::Control& control, QWidget& parent);

}  // namespace kaldora::view
