#pragma once
// The built kaldora-dispatchd (KALDORA_DISPATCHD) as a child process, for what an in-process
// server cannot show: the program's command line and messages, a server killed, stopped by a
// signal or restarted, and a server measured on its own.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// The port of a "listening on HOST:PORT" line, the server's word that it is ready.
std::optional<unsigned short> listeningPort(const std::string& line);

// The program run with args. Its stderr and stdout go to a log file in logFolder, never to
// a pipe: a pipe nobody reads fills up and stops the server at its next note, and a server
// left behind by a crashed test would hold CTest's pipe open. Its standard input is a pipe
// when input is wanted, else /dev/null. Killed (SIGKILL) at the end if still running.
class DispatchdChild {
 public:
  DispatchdChild(std::vector<std::string> args, const std::filesystem::path& logFolder,
                 bool input = false);
  ~DispatchdChild();
  DispatchdChild(const DispatchdChild&) = delete;
  DispatchdChild& operator=(const DispatchdChild&) = delete;

  // Writes text to its standard input and closes it.
  void writeInput(const std::string& text);
  // The next line it wrote, with its '\n'; empty when none came within timeout (sanitizer
  // start-up is slow) or it ended without one.
  std::string errorLine(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Reads lines up to "listening on HOST:PORT" and returns the port; the lines before it (a
  // lowered connection cap, say) go to notes. Throws, naming the log, if it never comes.
  unsigned short waitListening(std::ostream* notes = nullptr);

  pid_t pid() const { return pid_; }
  const std::filesystem::path& log() const { return log_; }
  // What it wrote so far.
  std::string logText() const;
  // kill(2)'s result; -1 once the program has ended.
  int signal(int number) const;
  // Waits for the end; the exit code, or -1 when a signal ended it.
  int exitStatus();
  // SIGTERM, as systemd stops it, and the end awaited; the exit code.
  int terminate();
  // SIGKILL, and the process reaped.
  void kill();

 private:
  bool ended();

  std::filesystem::path log_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;    // once reaped
  std::streamoff consumed_ = 0;  // of the log, by errorLine
};

// A server for the users file and audit log in folder, on 127.0.0.1:port (0: any free
// port), with further options; started until it listens. Its notes before that go to notes.
class DispatchdProcess : public DispatchdChild {
 public:
  explicit DispatchdProcess(const std::filesystem::path& folder, unsigned short port = 0,
                            const std::vector<std::string>& options = {},
                            std::ostream* notes = nullptr);

  unsigned short port() const { return port_; }

 private:
  unsigned short port_ = 0;
};

}  // namespace testsupport
