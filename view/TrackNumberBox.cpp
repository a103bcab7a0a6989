#include "view/TrackNumberBox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace kaldora::view {
namespace {

// Positions of a track without a step: fine enough that a drag seems
// continuous on any screen.
constexpr int kContinuousPositions = 1000;
// The drop-down is at least this wide, so that a narrow box still has a
// track one can drag.
constexpr int kMinDropDownWidth = 180;

}  // namespace

TrackNumberBox::TrackNumberBox(QWidget* parent)
    : QWidget(parent),
      field_(*new QLineEdit(this)),
      button_(*new QToolButton(this)),
      dropDown_(*new QFrame(this, Qt::Popup)),
      track_(*new QSlider(Qt::Horizontal, &dropDown_)) {
  field_.setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  field_.installEventFilter(this);
  button_.setArrowType(Qt::DownArrow);
  button_.setFocusPolicy(Qt::NoFocus);
  dropDown_.setFrameShape(QFrame::StyledPanel);
  auto* layout = new QHBoxLayout(&dropDown_);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->addWidget(&track_);
  QObject::connect(&button_, &QToolButton::clicked, this, [this] { openDropDown(); });
  QObject::connect(&track_, &QSlider::valueChanged, this, [this](int position) {
    if (onTrackMoved) onTrackMoved(valueAt(position));
  });
}

void TrackNumberBox::setTrack(double min, double max, double step, double value) {
  min_ = min;
  max_ = max;
  const double span = max - min;
  positions_ =
      step > 0 ? std::max(1, static_cast<int>(std::lround(span / step))) : kContinuousPositions;
  const QSignalBlocker blocker(&track_);
  track_.setRange(0, positions_);
  track_.setPageStep(std::max(1, positions_ / 10));
  const double share = span > 0 ? (value - min) / span : 0;
  track_.setValue(static_cast<int>(std::lround(share * positions_)));
}

double TrackNumberBox::valueAt(int position) const {
  return min_ + (max_ - min_) * position / positions_;
}

void TrackNumberBox::openDropDown() {
  dropDown_.resize(std::max(width(), kMinDropDownWidth), dropDown_.sizeHint().height());
  dropDown_.move(mapToGlobal(QPoint(0, height())));
  dropDown_.show();
  track_.setFocus();
}

bool TrackNumberBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &field_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && onStep) {
      onStep(key == Qt::Key_Up ? 1 : -1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TrackNumberBox::resizeEvent(QResizeEvent*) {
  const int buttonWidth = std::min(height(), width() / 2);
  field_.setGeometry(0, 0, width() - buttonWidth, height());
  button_.setGeometry(width() - buttonWidth, 0, buttonWidth, height());
}

}  // namespace kaldora::view
