/*
 * Chooses the binding that shows a kit control by the kind the control reports, and hands its
 * ownership to the caller. The casts are static and check nothing at run time, so a control's kind
 * must agree with its real class. A new kind needs a case here, or creating its binding ends in
 * the exception at the bottom.
 */
#include "view/BindingFactory.h"

#include <QFrame>
#include <stdexcept>

#include "kit/ComboEdit.h"
#include "kit/Edit.h"
#include "kit/Memo.h"
#include "kit/NumberBox.h"
#include "kit/SimpleControls.h"
#include "kit/StatePicture.h"
#include "kit/TabControl.h"
#include "kit/TimeField.h"
#include "view/TabBinding.h"
#include "view/TextBindings.h"
#include "view/ValueBindings.h"

namespace kaldora::view {

std::unique_ptr<ControlBinding> createBinding(kit::Control& control, QWidget& parent) {
  switch (control.kind()) {
    case kit::ControlKind::Label:
      return std::make_unique<LabelBinding>(static_cast<kit::Label&>(control), parent);
    case kit::ControlKind::Edit:
      return std::make_unique<EditBinding>(static_cast<kit::Edit&>(control), parent);
    case kit::ControlKind::Memo:
      return std::make_unique<MemoBinding>(static_cast<kit::Memo&>(control), parent);
    case kit::ControlKind::Button:
      // Cast to TextControl, as for GroupBox below, since that is the type handed to the binding.
      return std::make_unique<ButtonBinding>(static_cast<kit::TextControl&>(control), parent);
    // A panel has no binding class of its own: a plain frame is made here and passed to the base
    // ControlBinding. The frame is a child of the parent widget, so Qt deletes it with the parent
    // at the latest.
    case kit::ControlKind::Panel: {
      auto* frame = new QFrame(&parent);
      frame->setFrameShape(QFrame::StyledPanel);
      // A child widget does not fill its background by default; without this the parent would show
      // through the panel.
      frame->setAutoFillBackground(true);
      return std::make_unique<ControlBinding>(control, *frame);
    }
    case kit::ControlKind::ProgressBar:
      return std::make_unique<ProgressBarBinding>(static_cast<kit::ProgressBar&>(control), parent);
    case kit::ControlKind::Circle:
      return std::make_unique<CircleBinding>(static_cast<kit::Circle&>(control), parent);
    case kit::ControlKind::StatePicture:
      return std::make_unique<StatePictureBinding>(static_cast<kit::StatePicture&>(control),
                                                   parent);
    case kit::ControlKind::TabControl:
      return std::make_unique<TabControlBinding>(static_cast<kit::TabControl&>(control), parent);
    case kit::ControlKind::GroupBox:
      return std::make_unique<GroupBoxBinding>(static_cast<kit::TextControl&>(control), parent);
    case kit::ControlKind::NumberBox:
      return std::make_unique<NumberBoxBinding>(static_cast<kit::NumberBox&>(control), parent);
    case kit::ControlKind::TimeField:
      return std::make_unique<TimeFieldBinding>(static_cast<kit::TimeField&>(control), parent);
    case kit::ControlKind::ComboEdit:
      return std::make_unique<ComboEditBinding>(static_cast<kit::ComboEdit&>(control), parent);
    // These kinds leave the switch and reach the throw, as would a kind value with no case.
    case kit::ControlKind::Form:
    case kit::ControlKind::TabPage:
      break;
  }
  throw std::logic_error("control " + control.name() +
                         " cannot stand here: forms are windows and pages belong to "
                         "a tab control");
}

}  // namespace kaldora::view
