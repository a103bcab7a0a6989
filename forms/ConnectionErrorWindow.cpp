/*
 * Lays out the connection failure notice: a fixed red headline, a smaller label that gets no text
 * here, and a button below them.
 */
#include "forms/ConnectionErrorWindow.h"

#include "forms/FormBuilder.h"

TForm6::TForm6(Console& owner, kit::EventLoop& loop)
    : kit::Form("Form6", loop),
      console(owner),
      Label1(build::label(*this, "Label1", 24, 32, 329, 25,
                          build::Look{16, kit::kRed, kit::FontWeight::Bold},
                          "ОТСУТСТВУЕТ СОЕДИНЕНИЕ С СЕРВЕРОМ")),
      // Two lines between the notice and the button.
      Label2(build::label(*this, "Label2", 24, 59, 329, 27, build::Look{9})),
      Button1(build::button(*this, "Button1", 144, 88, "ОК")) {
  // Lets a longer text use both lines; the label ends at 59 + 27 = 86, just above the button at
  // 88.
  Label2.setWordWrap(true);
  setCaption("О Ш И Б К А");
  setClientSize(372, 147);
  setBorderStyle(kit::BorderStyle::ToolWindow);
  setBorderIcons({false, false, false});
  setStayOnTop(true);
}
