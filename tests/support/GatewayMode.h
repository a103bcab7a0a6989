#pragma once
// The tests of the wire contract and of the console end to end run two ways: with the
// dispatch server's built-in simulator, and, when KALDORA_TEST_CONTROLLERS=lwm2m, with the
// server reaching its controllers through the LwM2M REST gateway, pointed at a second
// server that serves its simulator as that REST API on loopback.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config/DispatchConfig.h"
#include "server/DispatchServer.h"

namespace testsupport {

inline bool throughGateway() {
  const char* mode = std::getenv("KALDORA_TEST_CONTROLLERS");
  return mode != nullptr && std::string(mode) == "lwm2m";
}

// In gateway mode: starts the simulator's server (it takes config's simulator settings and
// control endpoint, and serves the same users) and points config at its REST API. Null
// otherwise, and config is left as it is.
inline std::unique_ptr<server::DispatchServer> upstreamFor(server::DispatchConfig& config) {
  if (!throughGateway() || config.gateway) return nullptr;
  server::DispatchConfig up;
  up.listen = {"127.0.0.1", 0};
  up.usersFile = config.usersFile;
  up.auditLog = config.auditLog.parent_path() / "upstream-audit.log";
  up.historyDb = "none";
  up.historyPeriod = {};
  up.ioThreads = 1;
  up.simControl = std::move(config.simControl);
  up.simScenario = std::move(config.simScenario);
  up.simClock = std::move(config.simClock);
  up.lwm2mRest = server::HostPort{"127.0.0.1", 0};
  auto upstream = std::make_unique<server::DispatchServer>(up);
  upstream->start();
  config.simControl.reset();
  config.simScenario.clear();
  config.controllersUrl = "http://127.0.0.1:" + std::to_string(upstream->lwm2mRestPort()) + "/api";
  // A test steers the simulator and reads the effect at once; a controller that does not
  // answer costs a poll tick this long, not the 3 s of a real network.
  config.controllersFresh = {};
  config.controllersTimeout = std::chrono::milliseconds(500);
  // Through the gateway the server's own reads count toward the controller's request flags,
  // whose timing the tests follow read by read.
  config.historyPeriod = {};
  return upstream;
}

}  // namespace testsupport
