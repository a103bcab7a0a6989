#pragma once
// Widgets that paint themselves: the circle shape and the state picture.
#include <QColor>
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
class StatePictureWidget : public QWidget {
 public:
  explicit StatePictureWidget(QWidget* parent) : QWidget(parent) {}
  void setDrawing(const QString& name);
  const QString& drawingName() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
};

}  // namespace kaldora::view
