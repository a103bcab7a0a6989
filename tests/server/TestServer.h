#pragma once
#include "server/DispatchServer.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace servertest {

// Two controllers with these logins and passwords, and a supervisor.
inline const std::string kLogin1 = "k1";
inline const std::string kPassword1 = "correct-horse-1";
inline const std::string kLogin2 = "k2";
inline const std::string kPassword2 = "correct-horse-2";
// A supervisor, who names no controller.
inline const std::string kSupervisor = "boss";
inline const std::string kSupervisorPassword = "correct-horse-boss";

// A running server on 127.0.0.1 port 0 with the simulator control endpoint, in a fresh
// folder of its own; stopped and removed at the end of the test.
class TestServer {
 public:
  explicit TestServer(const std::function<void(server::DispatchConfig&)>& tweak = {});
  ~TestServer();

  unsigned short port() const { return server_->port(); }
  // The simulator's control endpoint: on the server that runs the simulator.
  unsigned short simControlPort() const {
    return (upstream_ ? upstream_ : server_)->simControlPort();
  }
  // The simulator's LwM2M REST API (0 when off).
  unsigned short lwm2mRestPort() const { return server_->lwm2mRestPort(); }
  std::string auditText() const;

  // POST /sim/LOGIN on the control endpoint; returns the HTTP status.
  unsigned control(const std::string& login, const nlohmann::json& patch);
  // GET /sim/LOGIN.
  nlohmann::json state(const std::string& login);

  const std::filesystem::path dir;

 private:
  std::unique_ptr<server::DispatchServer> upstream_;  // the simulator, in gateway mode
  std::unique_ptr<server::DispatchServer> server_;
};

}  // namespace servertest
