#include "view/TrackNumberBox.h"

#include <QCoreApplication>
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

// The drop-down is at least this wide, so that a narrow box still has a
// track one can drag.
constexpr int kMinDropDownWidth = 180;
// More positions than any screen has pixels; beyond them the track stops
// short of the maximum rather than overflow.
constexpr double kMaxPositions = 1e6;

}  // namespace

// Not a popup: a popup takes the click that closes it, so "Выйти" pressed
// while the track is down would only close the track. Instead the drop-down
// is a window that never takes the focus; the field keeps it and hands the
// track its keys, and a press elsewhere closes the drop-down and goes on to
// what it hit.
TrackNumberBox::TrackNumberBox(QWidget* parent)
    : QWidget(parent),
      field_(*new QLineEdit(this)),
      button_(*new QToolButton(this)),
      dropDown_(*new QFrame(this, Qt::ToolTip | Qt::WindowDoesNotAcceptFocus)),
      track_(*new QSlider(Qt::Horizontal, &dropDown_)) {
  field_.setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  field_.installEventFilter(this);
  button_.setArrowType(Qt::DownArrow);
  button_.setFocusPolicy(Qt::NoFocus);
  dropDown_.setFrameShape(QFrame::StyledPanel);
  track_.setFocusPolicy(Qt::NoFocus);
  auto* layout = new QHBoxLayout(&dropDown_);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->addWidget(&track_);
  QObject::connect(&button_, &QToolButton::clicked, this, [this] { openDropDown(); });
  QObject::connect(&track_, &QSlider::valueChanged, this, [this](int position) {
    if (onTrackMoved) onTrackMoved(valueAt(position));
  });
}

void TrackNumberBox::setTrack(double min, double max, double step, double value) {
  const double span = std::max(max - min, 0.0);
  min_ = min;
  max_ = max;
  step_ = step > 0 ? step : std::max(span, 1.0);
  // One position per step, so that an arrow key moves one step.
  const int positions =
      static_cast<int>(std::clamp(std::floor(span / step_ + 1e-9), 0.0, kMaxPositions));
  const QSignalBlocker blocker(&track_);
  track_.setRange(0, positions);
  track_.setPageStep(std::max(1, positions / 10));
  track_.setValue(static_cast<int>(std::lround((value - min) / step_)));
}

double TrackNumberBox::valueAt(int position) const {
  return std::min(max_, min_ + position * step_);
}

void TrackNumberBox::openDropDown() {
  if (dropDown_.isVisible()) {
    closeDropDown();
    return;
  }
  dropDown_.resize(std::max(width(), kMinDropDownWidth), dropDown_.sizeHint().height());
  dropDown_.move(mapToGlobal(QPoint(0, height())));
  field_.setFocus(Qt::OtherFocusReason);
  dropDown_.show();
  QCoreApplication::instance()->installEventFilter(this);
}

void TrackNumberBox::closeDropDown() {
  if (!dropDown_.isVisible()) return;
  QCoreApplication::instance()->removeEventFilter(this);
  dropDown_.hide();
}

bool TrackNumberBox::closesDropDown(QObject* watched, QEvent* event) const {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      // Presses reach the windows first, then their widgets: only a widget
      // tells where the press landed. The drop button closes it by itself.
      const auto* widget = qobject_cast<const QWidget*>(watched);
      return widget && widget != &button_ && widget->window() != &dropDown_;
    }
    case QEvent::FocusOut:
      return watched == &field_;
    case QEvent::Move:
    case QEvent::WindowDeactivate:
      return watched == window();  // it would be left behind, or over another program
    default:
      return false;
  }
}

bool TrackNumberBox::eventFilter(QObject* watched, QEvent* event) {
  if (dropDown_.isVisible() && closesDropDown(watched, event)) closeDropDown();
  if (event->type() != QEvent::KeyPress || (watched != &field_ && watched != &track_)) {
    return QWidget::eventFilter(watched, event);
  }
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (dropDown_.isVisible()) {
    switch (key) {
      case Qt::Key_Escape:
        closeDropDown();
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        closeDropDown();
        return false;  // the field's editing ends too
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Home:
      case Qt::Key_End:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        if (watched == &field_) {
          QCoreApplication::sendEvent(&track_, event);
          return true;
        }
        break;
      default:
        break;
    }
  } else if (watched == &field_ && (key == Qt::Key_Up || key == Qt::Key_Down) && onStep) {
    onStep(key == Qt::Key_Up ? 1 : -1);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TrackNumberBox::resizeEvent(QResizeEvent*) {
  const int buttonWidth = std::min(height(), width() / 2);
  field_.setGeometry(0, 0, width() - buttonWidth, height());
  button_.setGeometry(width() - buttonWidth, 0, buttonWidth, height());
}

void TrackNumberBox::hideEvent(QHideEvent*) { closeDropDown(); }

void TrackNumberBox::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) closeDropDown();
  QWidget::changeEvent(event);
}

}  // namespace kaldora::view
