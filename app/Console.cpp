#include "app/Console.h"

#include "app/ClientForm.h"
#include "app/Unit5.h"
#include "app/Unit6.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit4.h"

Console::Console(kit::EventLoop& eventLoop, std::filesystem::path folder,
                 std::unique_ptr<serverlink::Transport> transport)
    : loop(eventLoop), programFolder(std::move(folder)) {
  Form2 = std::make_unique<TForm2>(*this, loop, std::move(transport));
  Form3 = std::make_unique<TForm3>(*this, loop);
  Form4 = std::make_unique<TForm4>(*this, loop);
  Form5 = std::make_unique<TForm5>(*this, loop);
  Form6 = std::make_unique<TForm6>(*this, loop);
  // The main form is the only one shown at start.
  Form2->show();
}

// The dialogs go before the main window, whose destruction disconnects.
Console::~Console() {
  Form6.reset();
  Form5.reset();
  Form4.reset();
  Form3.reset();
  Form2.reset();
}
