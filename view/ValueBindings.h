#pragma once
// Bindings of the controls that hold a value: progress bar, number box, time
// field, drop-down list, circle and state picture.
#include "view/ControlBinding.h"

class QComboBox;
class QProgressBar;
class QTimeEdit;

namespace kit {
class Circle;
class ComboEdit;
class NumberBox;
class ProgressBar;
class StatePicture;
class TimeField;
}  // namespace kit

namespace kaldora::view {

class CircleWidget;
class StatePictureWidget;
class TrackNumberBox;

class ProgressBarBinding : public ControlBinding {
 public:
  ProgressBarBinding(kit::ProgressBar& bar, QWidget& parent);

 protected:
  void applyState() override;

 private:
  kit::ProgressBar& bar_;
  QProgressBar& widget_;
};

class NumberBoxBinding : public ControlBinding {
 public:
  NumberBoxBinding(kit::NumberBox& box, QWidget& parent);

 protected:
  void applyState() override;
  bool ownsMouse() const override { return false; }

 private:
  kit::NumberBox& box_;
  TrackNumberBox& widget_;
  // The field holds text being typed: the kit's value is not written back
  // into it until typing ends.
  bool typing_ = false;
};

class TimeFieldBinding : public ControlBinding {
 public:
  TimeFieldBinding(kit::TimeField& field, QWidget& parent);

 protected:
  void applyState() override;
  bool ownsMouse() const override { return false; }

 private:
  kit::TimeField& field_;
  QTimeEdit& widget_;
};

class ComboEditBinding : public ControlBinding {
 public:
  ComboEditBinding(kit::ComboEdit& combo, QWidget& parent);

 protected:
  void applyState() override;
  bool ownsMouse() const override { return false; }

 private:
  kit::ComboEdit& combo_;
  QComboBox& widget_;
};

class CircleBinding : public ControlBinding {
 public:
  CircleBinding(kit::Circle& circle, QWidget& parent);

 protected:
  void applyState() override;

 private:
  kit::Circle& circle_;
  CircleWidget& widget_;
};

class StatePictureBinding : public ControlBinding {
 public:
  StatePictureBinding(kit::StatePicture& picture, QWidget& parent);

 protected:
  void applyState() override;

 private:
  kit::StatePicture& picture_;
  StatePictureWidget& widget_;
};

}  // namespace kaldora::view
