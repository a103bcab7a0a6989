/*
 * Connects the main window's controls and timers to its handler methods and ties the server
 * connection to the window's life. Construction binds the handlers and clears the shared parameter
 * image; closing and destruction both disconnect.
 */
#include "app/MainWindowHandlers.h"

#include "forms/Console.h"

MainWindowHandlers::MainWindowHandlers(Console& owner, kit::EventLoop& loop,
                                       std::unique_ptr<serverlink::Transport> transport)
    : TForm2(owner, loop, std::move(transport)) {
  bindHandlers();
  FormCreate();
}

// This body runs before the base class is torn down, so SQLConnection1 can still be disconnected
// here.
MainWindowHandlers::~MainWindowHandlers() { FormDestroy(); }

// The image belongs to the console, not the window, so console.state must be constructed before
// this window is.
void MainWindowHandlers::FormCreate() { console.state.ParamImage.fill(0); }

void MainWindowHandlers::FormClose() { SQLConnection1.setConnected(false); }

void MainWindowHandlers::FormDestroy() { SQLConnection1.setConnected(false); }

void MainWindowHandlers::bindHandlers() {
  // The callbacks capture this, so they are valid only while the window lives.
  onClose = [this] { FormClose(); };
  TabControl1.onChange = [this] { TabControl1Change(); };
  Button1.onClick = [this] { Button1Click(); };
  Panel1.onMouseDown = [this] { Panel1MouseDown(); };
  // A press on the status line is a press on its panel.
  Label4.onMouseDown = [this] { Panel1MouseDown(); };
  Timer1.onTimer = [this] { Timer1Timer(); };
  Timer2.onTimer = [this] { Timer2Timer(); };
  Button6.onClick = [this] { Button6Click(); };
  Image3.onDblClick = [this] { Image3DblClick(); };
  Image4.onDblClick = [this] { Image4DblClick(); };
  Image9.onDblClick = [this] { Image9DblClick(); };
  Image10.onDblClick = [this] { Image10DblClick(); };
  Image15.onDblClick = [this] { Image15DblClick(); };
  Image16.onDblClick = [this] { Image16DblClick(); };
  Image20.onDblClick = [this] { Image20DblClick(); };
  Image21.onDblClick = [this] { Image21DblClick(); };
  Image22.onDblClick = [this] { Image22DblClick(); };
  Image23.onDblClick = [this] { Image23DblClick(); };
  Image24.onDblClick = [this] { Image24DblClick(); };
  Image25.onDblClick = [this] { Image25DblClick(); };
  Image26.onDblClick = [this] { Image26DblClick(); };
  // Both click kinds set the same acknowledged flag, so a double-click does no more than a single
  // one.
  Circle1.onClick = [this] { Circle1Click(); };
  Circle1.onDblClick = [this] { Circle1DblClick(); };
  Label38.onClick = [this] { Label38Click(); };
  Label38.onDblClick = [this] { Label38DblClick(); };
  Button3.onClick = [this] { Button3Click(); };
  Button4.onClick = [this] { Button4Click(); };
  Button5.onClick = [this] { Button5Click(); };
}
