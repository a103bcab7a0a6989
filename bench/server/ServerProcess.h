#pragma once
#include "support/DispatchdProcess.h"

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The Release kaldora-dispatchd as a child process on 127.0.0.1 port 0, with the users file
// and audit log in dir; stopped with SIGTERM at the end.
class ServerProcess {
 public:
  ServerProcess(const std::filesystem::path& dir, const std::vector<std::string>& options);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  unsigned short port() const { return process_.port(); }
  // Resident memory of the server in MiB.
  double rssMiB() const;
  // CPU time the server has used so far, in seconds.
  double cpuSeconds() const;

 private:
  testsupport::DispatchdProcess process_;
};

}  // namespace bench
