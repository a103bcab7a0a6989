#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace bench {

// nginx as the reference server: a child process on a free 127.0.0.1 port with its own
// configuration in dir, answering every POST with `answer` (a static file, so the bytes are
// exactly those). Stopped with SIGQUIT at the end.
class NginxProcess {
 public:
  NginxProcess(const std::filesystem::path& dir, const std::string& answer, int connections);
  ~NginxProcess();
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  unsigned short port() const { return port_; }
  // Resident memory of the master and its workers in MiB.
  double rssMiB() const;

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

// Resident memory of a process in MiB, 0 if it is gone.
double rssOf(pid_t pid);

}  // namespace bench
