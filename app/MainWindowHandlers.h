/*
 * Declares the main window whose handlers share the console state: the connect toggle and
 * monitoring button set it, the two timers act on it, and the diagram's double-clicks check it
 * before opening a dialog.
 */
#pragma once
// The main window with its handlers bound to its controls.
#include <memory>

#include "forms/MainWindow.h"

class MainWindowHandlers : public TForm2 {
 public:
  MainWindowHandlers(Console& console, kit::EventLoop& loop,
                     std::unique_ptr<serverlink::Transport> transport = nullptr);
  ~MainWindowHandlers() override;

  void FormCreate();
  void FormClose();
  void FormDestroy();
  void TabControl1Change();
  void Button1Click();
  void Panel1MouseDown();
  // Poll tick: makes its server request only while monitoring, then updates the status or the
  // lost-link alarm.
  void Timer1Timer();
  // Progress tick: raises CycleStep to at most 5 and redraws that circuit.
  void Timer2Timer();
  void Button6Click();
  void Image3DblClick();
  void Image4DblClick();
  void Image9DblClick();
  void Image10DblClick();
  void Image15DblClick();
  void Image16DblClick();
  void Image20DblClick();
  void Image21DblClick();
  void Image22DblClick();
  void Image23DblClick();
  void Image24DblClick();
  void Image25DblClick();
  void Image26DblClick();
  void Circle1Click();
  void Circle1DblClick();
  void Label38Click();
  void Label38DblClick();
  void Button3Click();
  void Button4Click();
  void Button5Click();

 private:
  void bindHandlers();
};
