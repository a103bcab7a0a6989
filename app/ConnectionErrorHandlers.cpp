/*
 * Closes the connection-error notice when its button is clicked, touching no console state.
 */
#include "app/ConnectionErrorHandlers.h"

ConnectionErrorHandlers::ConnectionErrorHandlers(Console& owner, kit::EventLoop& loop)
    : TForm6(owner, loop) {
  Button1.onClick = [this] { Button1Click(); };
}

void ConnectionErrorHandlers::Button1Click() { close(); }
