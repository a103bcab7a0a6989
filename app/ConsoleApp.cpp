/*
 * Builds the console with the handler classes as its five windows. The base is constructed first,
 * so the state and folder exist before any window refers to them.
 */
#include "app/ConsoleApp.h"

#include "app/AuthorizationHandlers.h"
#include "app/ConnectionErrorHandlers.h"
#include "app/MainWindowHandlers.h"
#include "dialogs/BoilerCircuitHandlers.h"
#include "dialogs/CircuitDialogHandlers.h"

ConsoleApp::ConsoleApp(kit::EventLoop& eventLoop, std::filesystem::path folder,
                       std::unique_ptr<serverlink::Transport> transport)
    : Console(eventLoop, std::move(folder)) {
  createWindows<MainWindowHandlers, CircuitDialogHandlers, BoilerCircuitHandlers,
                AuthorizationHandlers, ConnectionErrorHandlers>(std::move(transport));
}

// The cast relies on the constructor naming MainWindowHandlers for the main window.
MainWindowHandlers& ConsoleApp::main() { return static_cast<MainWindowHandlers&>(*Form2); }
