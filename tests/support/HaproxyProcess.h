#pragma once
// Debian's HAProxy as a child process in front of kaldora-dispatchd on loopback, configured
// from the example packaging/haproxy/haproxy.cfg: its addresses replaced by loopback ports,
// and a statistics page added to see its health checks by. For the tests and the benchmarks.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct BalancerSetup {
  unsigned short front = 0;             // 0: a free port
  std::vector<unsigned short> servers;  // one or two kaldora-dispatchd ports
  std::string balance = "roundrobin";   // as the example; "source" keeps a client on one
  std::string checkInterval = "300ms";  // the example's 2s, shortened for tests
  int maxConnections = 2000;            // HAProxy's global maxconn
};

class HaproxyProcess {
 public:
  static const std::filesystem::path kProgram;
  static bool installed();

  // Writes dir/haproxy.cfg and starts HAProxy with its output in dir/haproxy.log; throws,
  // naming what failed, when the example no longer fits or HAProxy cannot start.
  HaproxyProcess(const std::filesystem::path& dir, BalancerSetup setup);
  ~HaproxyProcess();
  HaproxyProcess(const HaproxyProcess&) = delete;
  HaproxyProcess& operator=(const HaproxyProcess&) = delete;

  unsigned short port() const { return setup_.front; }
  // The health checks' verdict on "dispatch1" or "dispatch2": UP, DOWN, "UP 1/2", ...; ""
  // while HAProxy does not answer.
  std::string status(const std::string& server) const;
  // Waits up to 30 s until each server's status is what is wanted; whether it came.
  bool waitStatus(const std::vector<std::string>& servers, const std::string& wanted) const;
  std::string logText() const;

 private:
  std::filesystem::path dir_;
  BalancerSetup setup_;
  unsigned short stats_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testsupport
