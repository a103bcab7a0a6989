#pragma once
// Bindings of the controls whose state is mostly a text: label, group box,
// button, edit and memo.
#include "view/ControlBinding.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kit {
class Edit;
class Label;
class Memo;
class TextControl;
}  // namespace kit

namespace kaldora::view {

class LabelBinding : public ControlBinding {
 public:
  LabelBinding(kit::Label& label, QWidget& parent);

 protected:
  void applyState() override;

 private:
  kit::Label& label_;
  QLabel& widget_;
};

class GroupBoxBinding : public ControlBinding {
 public:
  GroupBoxBinding(kit::TextControl& box, QWidget& parent);

 protected:
  void applyState() override;

 private:
  kit::TextControl& box_;
  QGroupBox& widget_;
};

class ButtonBinding : public ControlBinding {
 public:
  ButtonBinding(kit::TextControl& button, QWidget& parent);

 protected:
  void applyState() override;
  // The click comes from the button's own signal, so keys press it too.
  bool ownsMouse() const override { return false; }

 private:
  kit::TextControl& button_;
  QPushButton& widget_;
};

class EditBinding : public ControlBinding {
 public:
  EditBinding(kit::Edit& edit, QWidget& parent);

 protected:
  void applyState() override;
  bool ownsMouse() const override { return false; }

 private:
  kit::Edit& edit_;
  QLineEdit& widget_;
};

// A memo's text is laid out only while it can be seen, and at most
// kShownLimit characters of it: a reply that is not one must not freeze the
// window. The kit keeps every line.
class MemoBinding : public ControlBinding {
 public:
  static constexpr qsizetype kShownLimit = 64 * 1024;

  MemoBinding(kit::Memo& memo, QWidget& parent);
  ~MemoBinding() override;

 protected:
  void applyState() override;
  bool ownsMouse() const override { return false; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool onHiddenPage() const;
  void showLines();

  kit::Memo& memo_;
  QPlainTextEdit& widget_;
  bool pending_ = false;  // the kit's lines changed while hidden
  bool cut_ = false;      // the widget shows only the start of them
};

}  // namespace kaldora::view
