#pragma once
#include <string>

namespace server {

// Tells the service manager about the server's state (a unit of Type=notify waits for
// ready). Does nothing when the program was not started by systemd.
void notifyReady(const std::string& listenAddress);
void notifyStopping();

}  // namespace server
