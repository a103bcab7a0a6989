#include "server/SystemdNotify.h"

#include <systemd/sd-daemon.h>

#include <cstring>
#include <iostream>

namespace server {
namespace {

// A lost notification is not worth stopping the server for: systemd notices a unit that
// never becomes ready by its start timeout and says so in the journal.
void notify(const std::string& state) {
  if (const int result = sd_notify(0, state.c_str()); result < 0) {
    std::cerr << "cannot tell systemd " << state << ": " << std::strerror(-result) << std::endl;
  }
}

}  // namespace

void notifyReady(const std::string& listenAddress) {
  notify("READY=1\nSTATUS=listening on " + listenAddress);
}

void notifyStopping() { notify("STOPPING=1"); }

}  // namespace server
