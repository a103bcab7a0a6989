#pragma once
// A number field with a drop-down track bar: the button beside the field
// opens a slider under it; dragging the slider moves the value through the
// range. The drop-down is a popup: Escape or a click outside closes it.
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

  // Range, step (0: no step, the track stops anywhere) and value of the
  // track; sets it without reporting a move.
  void setTrack(double min, double max, double step, double value);
  void openDropDown();

  // The operator moved the track to this value.
  std::function<void(double)> onTrackMoved;
  // The operator pressed Up (+1) or Down (-1) in the field.
  std::function<void(int)> onStep;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double valueAt(int position) const;

  QLineEdit& field_;
  QToolButton& button_;
  QFrame& dropDown_;
  QSlider& track_;
  double min_ = 0, max_ = 100;
  int positions_ = 100;
};

}  // namespace kaldora::view
