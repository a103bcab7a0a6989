#pragma once
// The built kaldora-dispatchd as a child process on loopback, for the faults
// of a server process that an in-process server cannot show: killed, stopped
// by a signal, restarted. The program's path comes from KALDORA_DISPATCHD.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class DispatchdProcess {
 public:
  // Serves the users file and audit log in `folder` on 127.0.0.1:port (0: any
  // free port), with any further options.
  DispatchdProcess(const std::filesystem::path& folder, unsigned short port = 0,
                   const std::vector<std::string>& options = {})
      : log_(folder / ("dispatchd-" + std::to_string(port) + ".log")) {
    // Its stderr goes to a file: a pipe closed after the start would kill it
    // at its next note.
    const int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0) throw std::runtime_error("cannot create " + log_.string());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    // Not the test's own stdout: a server left behind by a crashed test would hold
    // CTest's pipe open until its timeout.
    posix_spawn_file_actions_adddup2(&actions, err, STDOUT_FILENO);
    std::vector<std::string> args = {KALDORA_DISPATCHD,
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(port),
                                     "--users",
                                     (folder / "users").string(),
                                     "--audit-log",
                                     (folder / "audit.log").string(),
                                     "--audit-reads"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&pid_, KALDORA_DISPATCHD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err);
    if (spawned != 0) throw std::runtime_error("cannot start " KALDORA_DISPATCHD);
    port_ = readPort();
  }
  ~DispatchdProcess() { kill(); }
  DispatchdProcess(const DispatchdProcess&) = delete;
  DispatchdProcess& operator=(const DispatchdProcess&) = delete;

  unsigned short port() const { return port_; }
  // What it said on stderr so far.
  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void signal(int number) const { ::kill(pid_, number); }
  // SIGKILL, and the process reaped.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // The port from the "listening on 127.0.0.1:PORT" line of its stderr.
  unsigned short readPort() const {
    const std::string prefix = "listening on 127.0.0.1:";
    for (int waited = 0; waited < 3000; ++waited) {
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
          return static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
        }
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
      ::usleep(10000);
    }
    throw std::runtime_error("the server did not start; see " + log_.string());
  }

  std::filesystem::path log_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

}  // namespace testsupport
