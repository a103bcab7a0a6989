// Renders a corner of the mimic diagram to view_demo.png, to judge fonts and
// placement by eye; prints how wide the captions come out at both readings
// of the kit's font size.
#include <QApplication>
#include <QFontMetricsF>
#include <cstdio>

#include "kit/Form.h"
#include "kit/SimpleControls.h"
#include "kit/StatePicture.h"
#include "kit/TabControl.h"
#include "view/Application.h"
#include "view/FormWindow.h"
#include "view/KitText.h"
#include "view/QtEventLoop.h"
#include "view/Screenshot.h"

namespace {

// Adds a label to the parent and sets it up in one call. The reference it returns lets the caller
// go on with settings that have no parameter here, as main does to align the connection line.
// Without a colour or weight the label gets kStyleColor and Normal.
kit::Label& label(kit::Control& parent, const char* name, int l, int t, int w, int h, double size,
                  const char* text, kit::Color color = kit::kStyleColor,
                  kit::FontWeight weight = kit::FontWeight::Normal) {
  auto& lab = parent.add<kit::Label>(name);
  lab.setBounds(l, t, w, h);
  lab.setFont(kit::Font{"Arial", size, weight});
  lab.setTextColor(color);
  lab.setText(text);
  return lab;
}

}  // namespace

// Builds the form, shows it in a window, saves the picture and ends without entering the
// application's event loop. Locals are destroyed in reverse order, so the window goes before the
// form it was given, and the form before its loop; keep the declarations in this order.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kaldora::view::prepareApplication();
  kaldora::view::QtEventLoop loop;
  kit::Form form("Form2", loop);
  form.setCaption("Программа диспетчеризации");
  form.setClientSize(700, 400);
  form.setBorderStyle(kit::BorderStyle::Single);
  auto& tabs = form.add<kit::TabControl>("TabControl1");
  tabs.setAlign(kit::Align::Client);
  const char* captions[] = {"ОТОПЛЕНИЕ", "НАСТРОЙКИ", "                          "};
  const int widths[] = {91, 91, 106};
  for (int i = 0; i < 3; ++i) {
    auto& page = tabs.addPage("TabItem" + std::to_string(i + 1));
    page.setCaption(captions[i]);
    page.setTabWidth(widths[i]);
    page.setEnabled(i < 2);
  }
  // The loop above has added three pages, so the first one exists.
  kit::TabPage& page = *tabs.pages()[0];
  auto& back = page.add<kit::Panel>("Back");
  back.setBounds(0, 0, 700, 370);
  auto& lamp = page.add<kit::StatePicture>("Image7");
  lamp.setBounds(144, 5, 201, 100);
  lamp.setItems({"lamp_off", "lamp_on"});
  // Items count from 0, so 1 picks "lamp_on".
  lamp.setItemIndex(1);
  label(page, "Label71", 2, 5, 175, 30, 20, "Калдора-25  v1.5", kit::kWhite, kit::FontWeight::Bold);
  label(page, "Label8", 183, 5, 138, 30, 20, "Температура");
  label(page, "Label9", 206, 27, 106, 30, 20, "на улице");
  label(page, "Label10", 199, 58, 110, 30, 36, "21°C", kit::kRed);
  label(page, "Label24", 437, 6, 70, 30, 24, "12:34");
  label(page, "Label25", 390, 38, 177, 30, 24, "Понедельник");
  label(page, "Label7", 83, 126, 286, 30, 20, "Котловой контур подача");
  label(page, "Label1", 331, 130, 86, 30, 26, "75°C", kit::kRed);
  label(page, "Label74", 86, 150, 227, 30, 16, "уставка: 70°C");
  auto& circle = page.add<kit::Circle>("Circle1");
  circle.setBounds(500, 120, 70, 70);
  circle.setColors(kit::kRed, kit::kRed);
  // The circle covers 500 to 570 across and 120 to 190 down; this box, 526 to 567 by 133 to 174,
  // lies inside it.
  label(page, "Label38", 526, 133, 41, 41, 36, "3", kit::kWhite);
  // Belongs to the form itself, not to a page. It ends at 340 + 353 = 693 across and 368 + 30 =
  // 398 down, just within the 700 by 400 client area.
  auto& panel = form.add<kit::Panel>("Panel1");
  panel.setBounds(340, 368, 353, 30);
  auto& line = label(panel, "Label4", 0, 0, 0, 24, 16, "  СОЕДИНЕНИЕ С СЕРВЕРОМ ОТСУТСТВУЕТ",
                     kit::kRed, kit::FontWeight::Semibold);
  line.setAlign(kit::Align::Top);
  auto& bar = panel.add<kit::ProgressBar>("ProgressBar1");
  bar.setAlign(kit::Align::Bottom);
  bar.setBounds(0, 0, 0, 5);
  bar.setRange(0, 4);
  bar.setValue(2);

  kaldora::view::FormWindow window(form);
  form.show();
  kaldora::view::grabToPng(window, argc > 1 ? argv[1] : "view_demo.png");

  for (const char* text :
       {"Температура", "Котловой контур подача", "Резервный котел", "Текущий режим"}) {
    // Measures each caption with size 20 taken as pixels, then as points: at 96 dots per inch a
    // point is 4/3 pixel, so 20 becomes about 26.7 and the text comes out roughly a third wider.
    const double px = QFontMetricsF(kaldora::view::toQFont({"Arial", 20})).horizontalAdvance(text);
    const double pt =
        QFontMetricsF(kaldora::view::toQFont({"Arial", 20 * 4.0 / 3})).horizontalAdvance(text);
    std::printf("size 20 \"%s\": %.1f px as pixels, %.1f px as points\n", text, px, pt);
  }
  return 0;
}
