#include "view/TextBindings.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBlock>

#include "kit/Application.h"
#include "kit/Edit.h"
#include "kit/Memo.h"
#include "kit/SimpleControls.h"
#include "view/KitText.h"
#include "view/PaintedWidgets.h"

namespace kaldora::view {

LabelBinding::LabelBinding(kit::Label& label, QWidget& parent)
    : ControlBinding(label, *new TextLabel(&parent)),
      label_(label),
      widget_(static_cast<QLabel&>(widget())) {
  widget_.setTextFormat(Qt::PlainText);
  widget_.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  widget_.setMargin(0);
}

void LabelBinding::applyState() {
  widget_.setText(toQString(label_.text()));
  // Setting it, even unchanged, makes the label lay itself out and repaint.
  if (widget_.wordWrap() != label_.wordWrap()) widget_.setWordWrap(label_.wordWrap());
  // The platform's labels let the mouse through to what lies beneath unless
  // they handle it themselves (texts over the day-type panel, the status
  // panel's line).
  const bool handles = label_.onClick || label_.onDblClick || label_.onMouseDown;
  widget_.setAttribute(Qt::WA_TransparentForMouseEvents, !handles);
}

GroupBoxBinding::GroupBoxBinding(kit::TextControl& box, QWidget& parent)
    : ControlBinding(box, *new QGroupBox(&parent)),
      box_(box),
      widget_(static_cast<QGroupBox&>(widget())) {}

void GroupBoxBinding::applyState() { widget_.setTitle(toQString(box_.text())); }

ButtonBinding::ButtonBinding(kit::TextControl& button, QWidget& parent)
    : ControlBinding(button, *new QPushButton(&parent)),
      button_(button),
      widget_(static_cast<QPushButton&>(widget())) {
  widget_.setAutoDefault(false);
  QObject::connect(&widget_, &QPushButton::clicked, this, [this] {
    if (!applying()) button_.click();
  });
}

void ButtonBinding::applyState() { widget_.setText(toQString(button_.text())); }

EditBinding::EditBinding(kit::Edit& edit, QWidget& parent)
    : ControlBinding(edit, *new QLineEdit(&parent)),
      edit_(edit),
      widget_(static_cast<QLineEdit&>(widget())) {
  QObject::connect(&widget_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!applying()) kit::runHandler([&] { edit_.setText(toStd(text)); });
  });
}

void EditBinding::applyState() {
  // The kit counts characters, Qt UTF-16 units; they agree for the texts the
  // console takes (Latin and Cyrillic), and the kit cuts anyway.
  widget_.setMaxLength(edit_.maxLength() > 0 ? static_cast<int>(edit_.maxLength()) : 32767);
  widget_.setEchoMode(edit_.password() ? QLineEdit::Password : QLineEdit::Normal);
  // Only a real difference is written back, so the caret stays where the
  // operator is typing.
  const QString text = toQString(edit_.text());
  if (widget_.text() != text) widget_.setText(text);
}

namespace {

// One kit line per text block: what the operator sees is what the kit holds.
std::vector<std::string> blockLines(const QPlainTextEdit& edit) {
  std::vector<std::string> lines;
  if (edit.document()->isEmpty()) return lines;
  for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
    lines.push_back(toStd(block.text()));
  }
  return lines;
}

}  // namespace

MemoBinding::MemoBinding(kit::Memo& memo, QWidget& parent)
    : ControlBinding(memo, *new QPlainTextEdit(&parent)),
      memo_(memo),
      widget_(static_cast<QPlainTextEdit&>(widget())) {
  parent.installEventFilter(this);
  widget_.setLineWrapMode(QPlainTextEdit::NoWrap);
  QObject::connect(&widget_, &QPlainTextEdit::textChanged, this, [this] {
    if (!applying()) kit::runHandler([&] { memo_.setLines(blockLines(widget_)); });
  });
}

void MemoBinding::applyState() {
  if (onHiddenPage()) {
    pending_ = true;
    return;
  }
  // An operator's own edit is already in the widget; setting it again
  // would move the caret.
  if (!pending_ && !cut_ && blockLines(widget_) == memo_.lines()) return;
  showLines();
}

bool MemoBinding::onHiddenPage() const {
  const QWidget* parent = widget_.parentWidget();
  return parent != nullptr && !parent->isWindow() && !parent->isVisibleTo(widget_.window());
}

void MemoBinding::showLines() {
  pending_ = false;
  cut_ = false;
  QString text;
  const std::vector<std::string>& lines = memo_.lines();
  for (std::size_t i = 0; i < lines.size() && !cut_; ++i) {
    if (i > 0) text += QLatin1Char('\n');
    text += toQString(lines[i]);
    if (text.size() > kShownLimit) {
      text.truncate(kShownLimit);
      text += QChar(0x2026);
      cut_ = true;
      break;
    }
  }
  // A cut text edited would write the cut back to the kit.
  widget_.setReadOnly(cut_);
  widget_.setPlainText(text);
}

MemoBinding::~MemoBinding() {
  if (QWidget* page = widget_.parentWidget()) page->removeEventFilter(this);
}

bool MemoBinding::eventFilter(QObject* watched, QEvent* event) {
  // The page's own showing counts, whether or not the window is on screen.
  const bool shown = (watched == &widget_ && event->type() == QEvent::Show) ||
                     (watched == widget_.parentWidget() && event->type() == QEvent::ShowToParent);
  if (shown && pending_ && !onHiddenPage()) {
    const QSignalBlocker blocker(&widget_);
    showLines();
  }
  return ControlBinding::eventFilter(watched, event);
}

}  // namespace kaldora::view
