/*
 * Builds a filled-in form in two stages: the member initialisers create the control tree, and the
 * constructor body then gives the controls their bounds, texts and values. Members are initialised
 * in the order they are declared, so a parent must stand above the controls added to it. The
 * controls are held as references to what add and addPage return, which lets a test change one
 * directly and look at the result.
 */
#pragma once
// A small form with one control of each kind the view renders, shared by the
// view's tests.
#include "kit/ComboEdit.h"
#include "kit/Edit.h"
#include "kit/Form.h"
#include "kit/Memo.h"
#include "kit/NumberBox.h"
#include "kit/SimpleControls.h"
#include "kit/StatePicture.h"
#include "kit/TabControl.h"
#include "kit/TimeField.h"
#include "view/QtEventLoop.h"

struct SampleForm {
  kaldora::view::QtEventLoop loop;  // outlives the form's timers
  kit::Form form{"SampleForm", loop};
  kit::TabControl& tabs = form.add<kit::TabControl>("Tabs");
  kit::TabPage& page0 = tabs.addPage("Page0");
  kit::TabPage& page1 = tabs.addPage("Page1");
  kit::TabPage& page2 = tabs.addPage("Page2");
  kit::StatePicture& picture = page0.add<kit::StatePicture>("Picture");
  kit::Label& caption = page0.add<kit::Label>("Caption");  // no handlers: over the picture
  kit::Label& label = page0.add<kit::Label>("Label");
  kit::Circle& circle = page0.add<kit::Circle>("Circle");
  kit::Panel& panel = page0.add<kit::Panel>("Panel");
  kit::Label& panelLine = panel.add<kit::Label>("PanelLine");
  kit::ProgressBar& progress = panel.add<kit::ProgressBar>("Progress");
  kit::Button& button = page0.add<kit::Button>("Button");
  kit::Edit& edit = page1.add<kit::Edit>("Edit");
  kit::Memo& memo = page1.add<kit::Memo>("Memo");
  kit::NumberBox& number = page1.add<kit::NumberBox>("Number");
  kit::TimeField& time = page1.add<kit::TimeField>("Time");
  kit::ComboEdit& combo = page1.add<kit::ComboEdit>("Combo");

  SampleForm() {
    form.setCaption("Пробное окно");
    form.setClientSize(400, 300);
    form.setBorderStyle(kit::BorderStyle::Single);
    tabs.setAlign(kit::Align::Client);
    page0.setCaption("ПЕРВАЯ");
    page0.setTabWidth(91);
    page1.setCaption("ВТОРАЯ");
    page1.setTabWidth(91);
    // A page with a blank caption that is also disabled. The three tab widths add up to 91 + 91 +
    // 106 = 288, within the form's width of 400.
    page2.setCaption("          ");
    page2.setTabWidth(106);
    page2.setEnabled(false);

    picture.setBounds(10, 10, 80, 80);
    picture.setItems({"lamp_off", "lamp_on"});
    // Spans 20 to 80 across and 40 to 60 down, wholly inside the picture's 10 to 90, so the two
    // overlap.
    caption.setBounds(20, 40, 60, 20);
    caption.setText("над");
    label.setBounds(100, 10, 138, 30);
    label.setFont(kit::Font{"Arial", 20, kit::FontWeight::Bold});
    label.setTextColor(kit::kRed);
    label.setText("Температура");
    circle.setBounds(250, 10, 70, 70);
    circle.setColors(kit::kRed, kit::kRed);
    panel.setBounds(100, 200, 200, 40);
    // The panel's two aligned children give just a height and leave place and width to their
    // alignment: 24 at the top and 5 at the bottom fit the panel's 40.
    panelLine.setAlign(kit::Align::Top);
    panelLine.setBounds(0, 0, 0, 24);
    panelLine.setText("  СОЕДИНЕНИЕ");
    progress.setAlign(kit::Align::Bottom);
    progress.setBounds(0, 0, 0, 5);
    progress.setRange(0, 4);
    button.setBounds(10, 120, 80, 22);
    button.setText("Пуск");

    edit.setBounds(10, 10, 120, 22);
    edit.setMaxLength(5);
    memo.setBounds(10, 40, 200, 80);
    memo.setLines({"первая", "вторая"});
    number.setBounds(10, 130, 80, 22);
    number.setMin(-10);
    number.setMax(90);
    number.setValue(21);
    time.setBounds(100, 130, 60, 22);
    time.setTime(9, 5);
    combo.setBounds(10, 160, 120, 22);
    combo.setItems({"Будни", "Выходные"});
  }
};
