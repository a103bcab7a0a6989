/*
 * Builds the main window in one pass: the constructor's initialiser list creates the controls and
 * binds them to the reference members, and its body then sets what the build helpers don't cover.
 * C++ initialises members in the order the class declares them, whatever the order of this list,
 * so a page or panel must be declared before the controls placed on it. The file-local looks and
 * the picture lists supply the styling and drawings. Nothing here connects event handlers or fills
 * in live readings; many labels start empty for that reason.
 */
#include "forms/MainWindow.h"

#include "forms/FormBuilder.h"
#include "forms/PictureLists.h"

using build::label;
using build::Look;
using build::picture;
using kit::FontWeight;

namespace {

// Fields left out keep the defaults of Look: k16 is size 16 in the style's colour, normal weight,
// upright Arial. These objects hold strings and may be set up only at program start, so a TForm2
// should not be created from a static initialiser in another source file, where they might not be
// ready.
const Look kWhite20Bold{20, kit::kWhite, FontWeight::Bold};
const Look kWhite22{22, kit::kWhite};
const Look k16{16};
const Look k18{18};
const Look k20{20};
const Look k24{24};
const Look kRed26{26, kit::kRed};
// The colour and weight repeat the defaults only because italic is the fourth field and can't be
// reached by position without them.
const Look kOut{20, kit::kStyleColor, FontWeight::Normal, true};

// The page height is what remains of the tab control under its tab height: 703 - 30 = 673. A
// change to either number in tabControl has to be carried over here, since nothing computes it. A
// page passed enabled as false still gets its name, size and children like the others.
kit::TabPage& page(kit::TabControl& tabs, const char* name, int tabWidth,
                   const std::string& caption, bool enabled) {
  kit::TabPage& p = tabs.addPage(name);
  p.setTabWidth(tabWidth);
  p.setCaption(caption);
  p.setEnabled(enabled);
  p.setBounds(0, 0, 1213, 673);
  return p;
}

// Runs while the form's members are still being initialised, so it may use the form only as a
// parent. The tab control covers the whole client area set later in the constructor's body.
kit::TabControl& tabControl(kit::Form& form) {
  auto& tabs = form.add<kit::TabControl>("TabControl1");
  tabs.setBounds(0, 0, 1213, 703);
  tabs.setTabHeight(30);
  return tabs;
}

// Parentheses matter: they give 26 spaces, whereas braces would choose the list constructor and
// give a string of two characters, the one with code 26 and a space.
const std::string kBlankCaption(26, ' ');

}  // namespace

// The base Form is complete before the members, so *this can already be a parent. Creation order
// also sets the stacking: Panel1 and Button6 come after TabControl1, which fills the client area.
// The circuit cards start at x 21, 264, 507, 747 and 993, steps of 243, 243, 240 and 246, so a
// column can't be derived from its neighbour; moving one means editing its entry in each row.
// Label10 and Label63 share one rectangle, in red and blue, and Label69 overlaps Label35 to
// Label37, so text shown in both would overprint.
TForm2::TForm2(Console& owner, kit::EventLoop& loop,
               std::unique_ptr<serverlink::Transport> transport)
    : kit::Form("Form2", loop),
      console(owner),
      TabControl1(tabControl(*this)),
      TabItem1(page(TabControl1, "TabItem1", 91, "ОТОПЛЕНИЕ", true)),
      TabItem2(page(TabControl1, "TabItem2", 91, "НАСТРОЙКИ", true)),
      TabItem3(page(TabControl1, "TabItem3", 106, kBlankCaption, false)),
      TabItem4(page(TabControl1, "TabItem4", 106, kBlankCaption, false)),
      TabItem5(page(TabControl1, "TabItem5", 106, kBlankCaption, false)),
      // The background is larger than the page and centred on it.
      Image1(picture(TabItem1, "Image1", -8, -23, 1230, 720, {"Общий вид — копия"})),
      Image2(picture(TabItem1, "Image2", 24, 125, 430, 230, {"Текстура температура1"})),
      Image7(picture(TabItem1, "Image7", 144, 5, 201, 100, {"Текстура температура2"})),
      Image26(picture(TabItem1, "Image26", 1000, 252, 190, 100, {"будни"})),
      Image8(picture(TabItem1, "Image8", 21, 378, 201, 272, pictures::kCard)),
      Image14(picture(TabItem1, "Image14", 264, 379, 201, 272, pictures::kCard)),
      Image17(picture(TabItem1, "Image17", 507, 379, 201, 272, pictures::kCard)),
      Image18(picture(TabItem1, "Image18", 747, 379, 201, 272, pictures::kCard)),
      Image19(picture(TabItem1, "Image19", 993, 379, 201, 272, pictures::kCard)),
      Label71(label(TabItem1, "Label71", 2, 5, 175, 30, kWhite20Bold, "Калдора-25  v1.5")),
      Label72(label(TabItem1, "Label72", 3, 46, 207, 30, kWhite22)),
      Label19(label(TabItem1, "Label19", 4, 75, 207, 30, kWhite22)),
      Label8(label(TabItem1, "Label8", 183, 5, 138, 30, k20, "Температура")),
      Label9(label(TabItem1, "Label9", 206, 27, 106, 30, k20, "на улице")),
      Label10(label(TabItem1, "Label10", 199, 58, 110, 30, Look{36, kit::kRed})),
      Label63(label(TabItem1, "Label63", 199, 58, 110, 30, Look{36, kit::kMediumBlue})),
      Label24(label(TabItem1, "Label24", 437, 6, 70, 30, k24)),
      Label25(label(TabItem1, "Label25", 390, 38, 177, 30, k24)),
      Label26(label(TabItem1, "Label26", 403, 69, 148, 30, k24)),
      Label34(label(TabItem1, "Label34", 600, 2, 579, 30, k24, " ")),
      Label35(label(TabItem1, "Label35", 600, 26, 529, 30, k24)),
      Label36(label(TabItem1, "Label36", 600, 51, 529, 30, k24)),
      Label37(label(TabItem1, "Label37", 600, 75, 529, 30, k24)),
      // The link-lost line takes the style's font family.
      Label69(label(TabItem1, "Label69", 600, 32, 585, 49,
                    Look{24, kit::kRed, FontWeight::Bold, false, ""})),
      Circle1(TabItem1.add<kit::Circle>("Circle1")),
      Label38(label(TabItem1, "Label38", 1130, 33, 41, 41, Look{36, kit::kWhite})),
      Label7(label(TabItem1, "Label7", 83, 126, 286, 30, k20, "Котловой контур подача")),
      Label1(label(TabItem1, "Label1", 331, 130, 86, 30, kRed26)),
      Label74(label(TabItem1, "Label74", 86, 150, 227, 30, k16)),
      Image3(picture(TabItem1, "Image3", 68, 180, 122, 145, pictures::kBoiler)),
      Image4(picture(TabItem1, "Image4", 265, 180, 122, 145, pictures::kBoiler)),
      Image5(picture(TabItem1, "Image5", 128, 280, 83, 62, pictures::kBoilerPump)),
      Image6(picture(TabItem1, "Image6", 326, 280, 83, 62, pictures::kBoilerPump)),
      Image11(picture(TabItem1, "Image11", 485, 127, 200, 230, pictures::kReserveBoiler)),
      Label23(label(TabItem1, "Label23", 504, 130, 194, 30, k20, "Резервный котел")),
      Image12(picture(TabItem1, "Image12", 721, 132, 235, 90, pictures::kValve)),
      Label15(label(TabItem1, "Label15", 727, 148, 74, 30, k20, "Клапан")),
      Label17(label(TabItem1, "Label17", 728, 171, 163, 30, k20, "водоснабжения")),
      Image13(picture(TabItem1, "Image13", 721, 265, 235, 90, pictures::kValve)),
      Label16(label(TabItem1, "Label16", 727, 280, 74, 30, k20, "Клапан")),
      Label18(label(TabItem1, "Label18", 728, 304, 97, 30, k20, "подпитки")),
      Label21(label(TabItem1, "Label21", 1019, 270, 170, 30, k20, "Текущий режим")),
      Label22(label(TabItem1, "Label22", 1032, 297, 137, 30, k20)),
      Label11(label(TabItem1, "Label11", 79, 380, 102, 30, k20, "1 контур")),
      Label39(label(TabItem1, "Label39", 322, 380, 102, 30, k20, "2 контур")),
      Label44(label(TabItem1, "Label44", 565, 380, 102, 30, k20, "3 контур")),
      Label45(label(TabItem1, "Label45", 808, 380, 102, 30, k20, "4 контур")),
      Label46(label(TabItem1, "Label46", 1051, 380, 102, 30, k20, "5 контур")),
      Label12(label(TabItem1, "Label12", 19, 404, 221, 30, k18)),
      Label40(label(TabItem1, "Label40", 262, 404, 218, 30, k18)),
      Label57(label(TabItem1, "Label57", 505, 404, 223, 30, k18)),
      Label58(label(TabItem1, "Label58", 746, 404, 214, 30, k18)),
      Label59(label(TabItem1, "Label59", 993, 404, 215, 30, k18)),
      Label2(label(TabItem1, "Label2", 146, 442, 71, 30, kRed26)),
      Label56(label(TabItem1, "Label56", 389, 442, 71, 30, kRed26)),
      Label60(label(TabItem1, "Label60", 633, 442, 71, 30, kRed26)),
      Label61(label(TabItem1, "Label61", 873, 442, 71, 30, kRed26)),
      Label62(label(TabItem1, "Label62", 1119, 442, 71, 30, kRed26)),
      Image9(picture(TabItem1, "Image9", 48, 448, 72, 92, pictures::kCircuitValve)),
      Image15(picture(TabItem1, "Image15", 291, 448, 72, 92, pictures::kCircuitValve)),
      Image20(picture(TabItem1, "Image20", 534, 448, 72, 92, pictures::kCircuitValve)),
      Image21(picture(TabItem1, "Image21", 777, 448, 72, 92, pictures::kCircuitValve)),
      Image22(picture(TabItem1, "Image22", 1020, 448, 72, 92, pictures::kCircuitValve)),
      Image10(picture(TabItem1, "Image10", 98, 490, 83, 62, pictures::kCircuitPump)),
      Image16(picture(TabItem1, "Image16", 341, 490, 83, 62, pictures::kCircuitPump)),
      Image23(picture(TabItem1, "Image23", 584, 490, 83, 62, pictures::kCircuitPump)),
      Image24(picture(TabItem1, "Image24", 827, 490, 83, 62, pictures::kCircuitPump)),
      Image25(picture(TabItem1, "Image25", 1070, 490, 83, 62, pictures::kCircuitPump)),
      Label3(label(TabItem1, "Label3", 30, 558, 187, 20, k16)),
      Label41(label(TabItem1, "Label41", 272, 558, 187, 20, k16, "   ")),
      Label47(label(TabItem1, "Label47", 515, 558, 187, 20, k16)),
      Label48(label(TabItem1, "Label48", 758, 558, 187, 20, k16, "   ")),
      Label49(label(TabItem1, "Label49", 1000, 558, 187, 20, k16, "   ")),
      Label13(label(TabItem1, "Label13", 30, 576, 203, 30, k16)),
      Label42(label(TabItem1, "Label42", 272, 576, 201, 30, k16)),
      Label50(label(TabItem1, "Label50", 513, 576, 200, 30, k16)),
      Label51(label(TabItem1, "Label51", 756, 576, 197, 30, k16)),
      Label52(label(TabItem1, "Label52", 1000, 576, 201, 30, k16)),
      Label14(label(TabItem1, "Label14", 30, 598, 203, 30, k16)),
      Label43(label(TabItem1, "Label43", 272, 598, 201, 30, k16)),
      Label53(label(TabItem1, "Label53", 514, 598, 207, 30, k16)),
      Label54(label(TabItem1, "Label54", 757, 598, 204, 30, k16)),
      Label55(label(TabItem1, "Label55", 1000, 598, 201, 30, k16)),
      Label64(label(TabItem1, "Label64", 30, 621, 187, 30, k16)),
      Label65(label(TabItem1, "Label65", 272, 621, 187, 30, k16)),
      Label66(label(TabItem1, "Label66", 513, 621, 187, 30, k16)),
      Label67(label(TabItem1, "Label67", 756, 621, 187, 30, k16)),
      Label68(label(TabItem1, "Label68", 1000, 621, 187, 30, k16)),
      Label5(label(TabItem2, "Label5", 24, 29, 65, 25, k16, "ЛОГИН")),
      Edit1(build::edit(TabItem2, "Edit1", 112, 32, 150, 22, 16)),
      Label70(label(TabItem2, "Label70", 24, 69, 105, 25, k16, "СЕРВЕР")),
      Edit4(build::edit(TabItem2, "Edit4", 114, 72, 150, 22, 16)),
      Edit5(build::edit(TabItem2, "Edit5", 114, 112, 150, 22, 16)),
      Label73(label(TabItem2, "Label73", 24, 133, 105, 25, k16, "АДРЕС")),
      Edit2(build::edit(TabItem2, "Edit2", 114, 152, 150, 22, 16)),
      Button1(build::button(TabItem2, "Button1", 184, 200, "Сохранить")),
      Button3(build::button(TabItem5, "Button3", 304, 160, "GET")),
      Button5(build::button(TabItem5, "Button5", 400, 160, "PUT")),
      Button4(build::button(TabItem5, "Button4", 496, 160, "Response")),
      Edit3(build::edit(TabItem5, "Edit3", 304, 112, 100, 22)),
      Memo1(build::memo(TabItem5, "Memo1", 304, 200, 425, 185)),
      Memo2(build::memo(TabItem5, "Memo2", 304, 400, 425, 249)),
      Memo3(build::memo(TabItem5, "Memo3", 16, 368, 281, 273)),
      Label27(label(TabItem5, "Label27", 24, 163, 97, 30, kOut, "OUT1=0")),
      Label28(label(TabItem5, "Label28", 24, 187, 97, 30, kOut, "OUT1=0")),
      Label29(label(TabItem5, "Label29", 24, 211, 97, 30, kOut, "OUT1=0")),
      Label30(label(TabItem5, "Label30", 24, 235, 97, 30, kOut, "OUT1=0")),
      Label31(label(TabItem5, "Label31", 24, 259, 97, 30, kOut, "OUT1=0")),
      Label32(label(TabItem5, "Label32", 24, 283, 97, 30, kOut, "OUT1=0")),
      Label33(label(TabItem5, "Label33", 24, 315, 97, 30, kOut, "OUT1=0")),
      Panel1(add<kit::Panel>("Panel1")),
      Label4(label(Panel1, "Label4", 0, 0, 353, 24, Look{16, kit::kRed, FontWeight::Semibold},
                   kNotConnectedText)),
      ProgressBar1(Panel1.add<kit::ProgressBar>("ProgressBar1")),
      Button6(build::button(*this, "Button6", 688, 676, "", 160, 22, 16)),
      Timer1(addTimer("Timer1", 4000)),
      Timer2(addTimer("Timer2", 900)),
      MediaPlayer1(addMediaPlayer("MediaPlayer1")),
      SQLConnection1(std::move(transport)) {
  // By now the transport parameter has been moved from, so code in this body must go through
  // SQLConnection1 instead. A null transport, the header's default, is handed on unchanged.
  setCaption("Программа диспетчеризации \"Калдора-Тарвик\"   kaldora.example");
  // Equal to the size of TabControl1. Positions are plain numbers for this size, so a change here
  // also affects tabControl, page and the places of Panel1 and Button6 at the bottom edge.
  setClientSize(1213, 703);
  setBorderStyle(kit::BorderStyle::Single);
  setFullScreenIcon(true);

  // Circle1 has no helper in build, so its bounds are set here. Label38 is created after it and
  // lies within its square (1130 to 1171 inside 1104 to 1174), which puts the white text on the
  // red disc.
  Circle1.setBounds(1104, 20, 70, 70);
  Circle1.setColors(kit::kRed, kit::kRed);
  // Hidden at the start; Label38 is a separate control on the page and isn't hidden with it, but
  // begins with no text.
  Circle1.setVisible(false);

  // Only the four inputs of the settings page get the limit; Edit3 on the service page keeps the
  // control's own.
  for (kit::Edit* e : {&Edit1, &Edit4, &Edit5, &Edit2}) e->setMaxLength(16);
  // Starting text only: a request path on the first line, and below it a body with three resource
  // values, 30, 15 and 10. Nothing in this constructor sends it.
  Memo1.setLines({"api/clients/87125104649C1929/26246", "{", "    \"id\":\"1\",",
                  "    \"resources\":[", "        {\"id\":1,\"value\":30},",
                  "        {\"id\":2,\"value\":15},", "        {\"id\":3,\"value\":10},", "    ]",
                  "}"});

  // The 30 units of height are shared out by hand: Label4 takes 0 to 24 from the top and
  // ProgressBar1 takes 25 to 30 at the bottom, leaving one between them. A taller label would run
  // into the bar.
  Panel1.setBounds(864, 672, 353, 30);
  Label4.setAlign(kit::Align::Top);
  ProgressBar1.setAlign(kit::Align::Bottom);
  ProgressBar1.setBounds(0, 25, 353, 5);
  // The range goes in before the value. With 0 to 4, each step of one fills a quarter of the bar,
  // and 0 leaves it empty.
  ProgressBar1.setRange(0, 4);
  ProgressBar1.setValue(0);

  // A bare name without a folder, so where the sound is found depends on how the player resolves
  // relative names.
  MediaPlayer1.setFileName("БКС.WAV");
}
