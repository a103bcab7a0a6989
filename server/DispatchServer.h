#pragma once
#include "auth/UserStore.h"
#include "config/DispatchConfig.h"

#include <memory>
#include <thread>
#include <vector>

namespace sim {
class Simulator;
}

namespace server {

// The dispatch server in-process: what kaldora-dispatchd runs and what tests start on
// 127.0.0.1 port 0.
//
//   server::DispatchConfig config;
//   config.listen = {"127.0.0.1", 0};
//   config.usersFile = dir / "users";            // server::addUser(config.usersFile, "k1", "pw")
//   config.auditLog = dir / "audit.log";
//   config.simControl = server::HostPort{"127.0.0.1", 0};
//   server::DispatchServer server(config);
//   server.start();                              // throws with a clear text on failure
//   ... http://127.0.0.1:<server.port()>/datasnap/rest/...
//   ... http://127.0.0.1:<server.simControlPort()>/sim/k1
class DispatchServer {
 public:
  explicit DispatchServer(DispatchConfig config);
  ~DispatchServer();
  DispatchServer(const DispatchServer&) = delete;
  DispatchServer& operator=(const DispatchServer&) = delete;

  // Loads the users, opens the audit log, binds and starts the I/O threads. Once only.
  void start();

  // Stops accepting, ends all connections and joins all threads. Idempotent.
  void stop();

  // The bound port (the real one when 0 was asked for), and the control endpoint's port
  // (0 when it is off).
  unsigned short port() const;
  unsigned short simControlPort() const;
  // The simulator's LwM2M REST API port (0 when it is off).
  unsigned short lwm2mRestPort() const;

  // The address actually bound, as "HOST:PORT".
  std::string listenAddress() const;

  // Reopens the audit log at its path (SIGHUP, after logrotate moved it).
  void reopenAuditLog();
  // Waits until the audit entries so far are on disk.
  void flushAuditLog();

  std::size_t sessionCount() const;

  // The built-in simulator, or null when another gateway was configured.
  sim::Simulator* simulator();

 private:
  struct Parts;

  DispatchConfig config_;
  std::unique_ptr<Parts> parts_;
  std::vector<std::thread> threads_;
  bool started_ = false;
};

}  // namespace server
