#include "view/ValueBindings.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimeEdit>
#include <QValidator>
#include <cmath>

#include "kit/Application.h"
#include "kit/ComboEdit.h"
#include "kit/NumberBox.h"
#include "kit/SimpleControls.h"
#include "kit/StatePicture.h"
#include "kit/TimeField.h"
#include "view/KitText.h"
#include "view/PaintedWidgets.h"
#include "view/TrackNumberBox.h"

namespace kaldora::view {
namespace {

// QProgressBar counts in integers; the kit's range is double.
constexpr int kProgressSteps = 1000;

// Refuses a keystroke that leaves text no number in the box's range starts
// with, as a spin box does. What it lets through counts as acceptable, never
// as intermediate: the field then always ends its editing, and the box puts
// its own value back for a lone "-" or an empty field.
class TypedNumberValidator : public QValidator {
 public:
  TypedNumberValidator(const kit::NumberBox& box, QObject* parent)
      : QValidator(parent), box_(box) {}
  State validate(QString& input, int&) const override {
    return box_.acceptsTyped(toStd(input)) ? Acceptable : Invalid;
  }

 private:
  const kit::NumberBox& box_;
};

}  // namespace

ProgressBarBinding::ProgressBarBinding(kit::ProgressBar& bar, QWidget& parent)
    : ControlBinding(bar, *new CachedProgressBar(&parent)),
      bar_(bar),
      widget_(static_cast<QProgressBar&>(widget())) {
  widget_.setTextVisible(false);
  widget_.setRange(0, kProgressSteps);
}

void ProgressBarBinding::applyState() {
  const double span = bar_.max() - bar_.min();
  const double share = span > 0 ? (bar_.value() - bar_.min()) / span : 0;
  const int value = static_cast<int>(std::lround(share * kProgressSteps));
  // Turning updates back on repaints the bar, so an unchanged value is left alone.
  if (value == widget_.value()) return;
  // QProgressBar repaints (and flushes the window) at once on a new value; held back, the
  // bar is painted with the tick's other changes, in one flush of the window.
  widget_.setUpdatesEnabled(false);
  widget_.setValue(value);
  widget_.setUpdatesEnabled(true);
}

NumberBoxBinding::NumberBoxBinding(kit::NumberBox& box, QWidget& parent)
    : ControlBinding(box, *new TrackNumberBox(&parent)),
      box_(box),
      widget_(static_cast<TrackNumberBox&>(widget())) {
  QLineEdit& field = widget_.field();
  field.setValidator(new TypedNumberValidator(box_, &field));
  // Each keystroke reaches the kit, so that a click on "Сохранить" right
  // after typing, without Enter, saves what the field shows.
  QObject::connect(&field, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (applying()) return;
    typing_ = true;
    kit::runHandler([&] { box_.typeText(toStd(text)); });
  });
  QObject::connect(&field, &QLineEdit::editingFinished, this, [this] {
    if (applying() || !typing_) return;
    typing_ = false;
    kit::runHandler([&] { box_.setTextByUser(toStd(widget_.field().text())); });
    apply();  // shows the value rounded, as the box does
  });
  widget_.onTrackMoved = [this](double value) {
    if (applying()) return;
    typing_ = false;
    kit::runHandler([&] { box_.setValueByTrack(value); });
  };
  widget_.onStep = [this](int direction) {
    typing_ = false;
    kit::runHandler([&] { box_.setValueByTrack(box_.value() + direction * box_.trackStep()); });
    apply();
  };
}

void NumberBoxBinding::applyState() {
  // A line edit given its own text again still redraws.
  const QString text = toQString(box_.text());
  if (!typing_ && widget_.field().text() != text) widget_.field().setText(text);
  widget_.setTrack(box_.min(), box_.max(), box_.trackStep(), box_.value());
}

TimeFieldBinding::TimeFieldBinding(kit::TimeField& field, QWidget& parent)
    : ControlBinding(field, *new QTimeEdit(&parent)),
      field_(field),
      widget_(static_cast<QTimeEdit&>(widget())) {
  // The kit's text: hours without a leading zero, two minute digits.
  widget_.setDisplayFormat(QStringLiteral("H:mm"));
  widget_.setKeyboardTracking(false);
  QObject::connect(&widget_, &QTimeEdit::timeChanged, this, [this](QTime time) {
    if (!applying()) kit::runHandler([&] { field_.setTime(time.hour(), time.minute()); });
  });
}

void TimeFieldBinding::applyState() {
  widget_.setTime(QTime(field_.hour(), field_.minute(), field_.second()));
}

ComboEditBinding::ComboEditBinding(kit::ComboEdit& combo, QWidget& parent)
    : ControlBinding(combo, *new QComboBox(&parent)),
      combo_(combo),
      widget_(static_cast<QComboBox&>(widget())) {
  widget_.setEditable(true);
  widget_.setInsertPolicy(QComboBox::NoInsert);
  QObject::connect(&widget_, &QComboBox::activated, this, [this](int index) {
    if (!applying()) kit::runHandler([&] { combo_.setItemIndex(index); });
  });
  QObject::connect(widget_.lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!applying()) kit::runHandler([&] { combo_.setText(toStd(text)); });
  });
}

void ComboEditBinding::applyState() {
  QStringList items;
  for (const std::string& item : combo_.items()) items.push_back(toQString(item));
  QStringList shown;
  for (int i = 0; i < widget_.count(); ++i) shown.push_back(widget_.itemText(i));
  if (shown != items) {
    widget_.clear();
    widget_.addItems(items);
  }
  widget_.setCurrentIndex(combo_.itemIndex());
  const QString text = toQString(combo_.text());
  if (widget_.currentText() != text) widget_.setEditText(text);
}

CircleBinding::CircleBinding(kit::Circle& circle, QWidget& parent)
    : ControlBinding(circle, *new CircleWidget(&parent)),
      circle_(circle),
      widget_(static_cast<CircleWidget&>(widget())) {}

void CircleBinding::applyState() {
  widget_.setColors(toQColor(circle_.fill()), toQColor(circle_.stroke()));
}

StatePictureBinding::StatePictureBinding(kit::StatePicture& picture, QWidget& parent)
    : ControlBinding(picture, *new StatePictureWidget(&parent)),
      picture_(picture),
      widget_(static_cast<StatePictureWidget&>(widget())) {}

void StatePictureBinding::applyState() { widget_.setDrawing(toQString(picture_.currentDrawing())); }

}  // namespace kaldora::view
