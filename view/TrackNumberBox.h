#pragma once
// A number field with a drop-down track bar: the button beside the field
// opens a slider under it; dragging the slider, or the arrow, Home, End and
// page keys in the field while it is open, move the value through the range
// one track step at a time. Escape, Enter, the field losing the focus or a
// click anywhere else close it, and that click still acts on what it hit.
#include <QWidget>
#include <functional>

class QFrame;
class QLineEdit;
class QSlider;
class QToolButton;

namespace kaldora::view {

class TrackNumberBox : public QWidget {
 public:
  explicit TrackNumberBox(QWidget* parent);

  QLineEdit& field() const { return field_; }
  QToolButton& dropButton() const { return button_; }
  QFrame& dropDown() const { return dropDown_; }
  QSlider& track() const { return track_; }

  // Range, step (> 0) and value of the track; sets it without reporting a
  // move.
  void setTrack(double min, double max, double step, double value);
  // Opens the drop-down, or closes it when it is open.
  void openDropDown();
  void closeDropDown();

  // The operator moved the track to this value.
  std::function<void(double)> onTrackMoved;
  // The operator pressed Up (+1) or Down (-1) in the field while the
  // drop-down is closed.
  std::function<void(int)> onStep;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  double valueAt(int position) const;
  // While the drop-down is open: whether this event, seen by the whole
  // application, closes it.
  bool closesDropDown(QObject* watched, QEvent* event) const;

  QLineEdit& field_;
  QToolButton& button_;
  QFrame& dropDown_;
  QSlider& track_;
  double min_ = 0, max_ = 100, step_ = 1;
};

}  // namespace kaldora::view
