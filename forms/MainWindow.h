#pragma once
// The main window's controls and layout: the heating page with the mimic diagram, the settings
// page, the service page, the status panel, the monitoring button, the two
// poll timers, the alarm sound player and the connection to the dispatch
// server.
#include <filesystem>

#include "forms/ConsoleState.h"
#include "kit/Edit.h"
#include "kit/Form.h"
#include "kit/Memo.h"
#include "kit/SimpleControls.h"
#include "kit/StatePicture.h"
#include "kit/TabControl.h"
#include "link/SQLConnection.h"

class Console;

class TForm2 : public kit::Form {
 public:
  TForm2(Console& console, kit::EventLoop& loop,
         std::unique_ptr<serverlink::Transport> transport = nullptr);

  Console& console;

  kit::TabControl& TabControl1;
  kit::TabPage& TabItem1;
  kit::TabPage& TabItem2;
  kit::TabPage& TabItem3;
  kit::TabPage& TabItem4;
  kit::TabPage& TabItem5;

  // Heating page: panel pictures first, so they lie beneath the rest.
  kit::StatePicture& Image1;
  kit::StatePicture& Image2;
  kit::StatePicture& Image7;
  kit::StatePicture& Image26;
  kit::StatePicture& Image8;
  kit::StatePicture& Image14;
  kit::StatePicture& Image17;
  kit::StatePicture& Image18;
  kit::StatePicture& Image19;

  kit::Label& Label71;
  kit::Label& Label72;
  kit::Label& Label19;
  kit::Label& Label8;
  kit::Label& Label9;
  kit::Label& Label10;
  kit::Label& Label63;
  kit::Label& Label24;
  kit::Label& Label25;
  kit::Label& Label26;
  kit::Label& Label34;
  kit::Label& Label35;
  kit::Label& Label36;
  kit::Label& Label37;
  kit::Label& Label69;
  kit::Circle& Circle1;
  kit::Label& Label38;

  kit::Label& Label7;
  kit::Label& Label1;
  kit::Label& Label74;
  kit::StatePicture& Image3;
  kit::StatePicture& Image4;
  kit::StatePicture& Image5;
  kit::StatePicture& Image6;
  kit::StatePicture& Image11;
  kit::Label& Label23;
  kit::StatePicture& Image12;
  kit::Label& Label15;
  kit::Label& Label17;
  kit::StatePicture& Image13;
  kit::Label& Label16;
  kit::Label& Label18;
  kit::Label& Label21;
  kit::Label& Label22;

  // Circuit cards, circuits 1..5 in each row.
  kit::Label &Label11, &Label39, &Label44, &Label45, &Label46;
  kit::Label &Label12, &Label40, &Label57, &Label58, &Label59;
  kit::Label &Label2, &Label56, &Label60, &Label61, &Label62;
  kit::StatePicture &Image9, &Image15, &Image20, &Image21, &Image22;
  kit::StatePicture &Image10, &Image16, &Image23, &Image24, &Image25;
  kit::Label &Label3, &Label41, &Label47, &Label48, &Label49;
  kit::Label &Label13, &Label42, &Label50, &Label51, &Label52;
  kit::Label &Label14, &Label43, &Label53, &Label54, &Label55;
  kit::Label &Label64, &Label65, &Label66, &Label67, &Label68;

  // Settings page.
  kit::Label& Label5;
  kit::Edit& Edit1;
  kit::Label& Label70;
  kit::Edit& Edit4;
  kit::Edit& Edit5;
  kit::Label& Label73;
  kit::Edit& Edit2;
  kit::Button& Button1;

  // Service page.
  kit::Button& Button3;
  kit::Button& Button5;
  kit::Button& Button4;
  kit::Edit& Edit3;
  kit::Memo& Memo1;
  kit::Memo& Memo2;
  kit::Memo& Memo3;
  kit::Label &Label27, &Label28, &Label29, &Label30, &Label31, &Label32, &Label33;

  // Outside the pages.
  kit::Panel& Panel1;
  kit::Label& Label4;
  kit::ProgressBar& ProgressBar1;
  kit::Button& Button6;
  kit::Timer& Timer1;
  kit::Timer& Timer2;
  kit::MediaPlayer& MediaPlayer1;
  serverlink::SQLConnection SQLConnection1;
};

// Status line texts and colours.
inline constexpr const char* kConnectedText = "  СОЕДИНЕНИЕ С СЕРВЕРОМ УСТАНОВЛЕНО";
inline constexpr const char* kNotConnectedText = "  СОЕДИНЕНИЕ С СЕРВЕРОМ ОТСУТСТВУЕТ";
