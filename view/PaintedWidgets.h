#pragma once
// Widgets that paint themselves: the circle shape and the state picture.
#include <QColor>
#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <QWidget>

namespace kaldora::view {

class CircleWidget : public QWidget {
 public:
  explicit CircleWidget(QWidget* parent) : QWidget(parent) {}
  void setColors(QColor fill, QColor stroke);
  QColor fill() const { return fill_; }
  QColor stroke() const { return stroke_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_ = Qt::white, stroke_ = Qt::black;
};

// Shows one SVG drawing by name, fitted into the widget with its aspect
// ratio kept and centred, as the platform's image control does by default.
//
// A picture at the bottom of a page or window (the plant's scheme under the
// texts) has nothing under it but the plain background, so it paints that
// background too and is opaque: a text changing over it then repaints the
// picture's pixels alone, not the window, tab control and page beneath.
class StatePictureWidget : public QWidget {
 public:
  explicit StatePictureWidget(QWidget* parent);
  void setDrawing(const QString& name);
  bool isOpaque() const { return opaque_; }
  const QString& drawingName() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  bool opaque_ = false;
};

// A one-line label whose painted text is kept in Qt's pixmap cache, by text and look. The
// rotating messages come back every few seconds, a reading moves between a few values, and
// the labels overlap one another, the circle and the pictures, so a text's neighbours are
// repainted with it: copying their pixels costs far less than shaping and drawing the text.
// Word-wrapped labels are painted by QLabel as they are.
class TextLabel : public QLabel {
 public:
  explicit TextLabel(QWidget* parent) : QLabel(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Font, palette, style, enabled state, direction: the look changes, so does its key.
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The cache key without the text, made again only when the look changes.
  QString lookKey_;
  QRgb lookColor_ = 0;
  qreal lookRatio_ = 0;
};

// The poll's progress bar moves every 0.9 s through a few steps; the style's bar, with its
// gradients and rounded ends, costs far more to draw than to copy, so each step's picture is
// kept in Qt's pixmap cache like the labels' texts.
class CachedProgressBar : public QProgressBar {
 public:
  explicit CachedProgressBar(QWidget* parent) : QProgressBar(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kaldora::view
