/*
 * Starts the server program with posix_spawn, sends its output to a log file and follows that file
 * by polling. The constructor spawns, errorLine hands out the log line by line from a kept offset,
 * and waitListening reads on until the line that names the port. The exit status is stored when
 * the process is reaped, and later calls look there first, because the system may give a reaped
 * process number to another program.
 */
#include "support/DispatchdProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program. It passes the test's own environment on to the
// child.
extern char** environ;

namespace testsupport {
namespace {

constexpr std::string_view kListening = "listening on ";

// The process number keeps test programs that share a folder apart, and the counter keeps apart
// several children of one test program.
std::filesystem::path freshLog(const std::filesystem::path& folder) {
  static std::atomic<int> counter{0};
  return folder /
         ("dispatchd-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".log");
}

}  // namespace

std::optional<unsigned short> listeningPort(const std::string& line) {
  if (!line.starts_with(kListening)) return std::nullopt;
  const auto colon = line.rfind(':');
  if (colon == std::string::npos || colon < kListening.size()) return std::nullopt;
  try {
    const int port = std::stoi(line.substr(colon + 1));
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<unsigned short>(port);
  } catch (const std::logic_error&) {
    return std::nullopt;
  }
}

DispatchdChild::DispatchdChild(std::vector<std::string> args,
                               const std::filesystem::path& logFolder, bool input)
    : log_(freshLog(logFolder)) {
  const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot create " + log_.string());
  // Without input, in[1] stays -1, which is how input_ later says that there is nothing to write
  // to.
  int in[2] = {-1, -1};
  if (input) {
    // Close-on-exec keeps the write end out of the child. If the child held a copy, it would never
    // see the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out);
      throw std::runtime_error("pipe failed");
    }
  } else {
    in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  // dup2 clears close-on-exec on the copies. Both streams share one open file and so one offset,
  // and do not write over each other.
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
  args.insert(args.begin(), KALDORA_DISPATCHD);
  std::vector<char*> argv;
  // The pointers lead into args, so args must not change from here until the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned =
      posix_spawn(&pid_, KALDORA_DISPATCHD, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out);
  ::close(in[0]);
  input_ = in[1];
  // posix_spawn returns the error number itself. The destructor does not run when a constructor
  // throws, so the pipe is closed here.
  if (spawned != 0) {
    if (input_ >= 0) ::close(input_);
    pid_ = -1;
    throw std::runtime_error("cannot start " KALDORA_DISPATCHD);
  }
}

std::string DispatchdChild::logText() const {
  std::ifstream in(log_);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

DispatchdChild::~DispatchdChild() {
  kill();
  if (input_ >= 0) ::close(input_);
}

void DispatchdChild::writeInput(const std::string& text) {
  if (input_ < 0) throw std::logic_error("the program's input is closed");
  // Closing before the check ends the child's input even after a short write. A text larger than
  // the pipe's room blocks until the child reads.
  const auto written = ::write(input_, text.data(), text.size());
  ::close(input_);
  input_ = -1;
  if (written != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write the program's input");
  }
}

bool DispatchdChild::ended() {
  if (status_) return true;
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child runs. A process can be reaped once, so the
  // status is kept.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = status;
  return true;
}

std::string DispatchdChild::errorLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at before the log: whatever it wrote before it ended is then in the file.
    const bool gone = ended();
    std::ifstream in(log_, std::ios::binary);
    // With "ab\ncd" in the log, the first call returns "ab\n" and sets the offset to 3. "cd" waits
    // for its newline or the program's end, and a timeout leaves the offset alone.
    in.seekg(consumed_);
    const std::string rest((std::istreambuf_iterator<char>(in)), {});
    const auto end = rest.find('\n');
    if (end != std::string::npos) {
      consumed_ += static_cast<std::streamoff>(end + 1);
      return rest.substr(0, end + 1);
    }
    if (gone) {
      consumed_ += static_cast<std::streamoff>(rest.size());
      return rest;
    }
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

unsigned short DispatchdChild::waitListening(std::ostream* notes) {
  for (;;) {
    const std::string line = errorLine();
    if (line.empty()) {
      throw std::runtime_error("the server did not start; see " + log_.string());
    }
    if (const auto port = listeningPort(line)) return *port;
    if (notes) *notes << line;
  }
}

namespace {

// Whether every thread of the process is stopped ('T' in its stat line).
bool allThreadsStopped(pid_t pid) {
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold ')' or spaces, so the state is
    // found two characters after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    if (stat[close + 2] != 'T') return false;
    any = true;
  }
  // An empty or failed listing does not count as stopped.
  return any && !error;
}

}  // namespace

int DispatchdChild::signal(int number) const {
  if (status_) return -1;
  const int sent = ::kill(pid_, number);
  // kill(2) returns before the threads have stopped: one of them could still answer a call
  // that a test means to meet a hung server.
  if (sent == 0 && number == SIGSTOP) {
    // Waits about 5 s at most, then returns whether or not all threads have stopped.
    for (int waited = 0; waited < 5000 && !allThreadsStopped(pid_); ++waited) ::usleep(1000);
  }
  return sent;
}

int DispatchdChild::exitStatus() {
  if (!status_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
  }
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

int DispatchdChild::terminate() {
  signal(SIGTERM);
  return exitStatus();
}

void DispatchdChild::kill() {
  // The check on pid_ matters: kill(2) with -1 would signal every process the user may signal.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  exitStatus();
}

DispatchdProcess::DispatchdProcess(const std::filesystem::path& folder, unsigned short port,
                                   const std::vector<std::string>& options, std::ostream* notes)
    : DispatchdChild(
          [&] {
            // Built in a lambda because the base class needs the arguments before this
            // constructor's body runs.
            std::vector<std::string> args = {"--listen",    "127.0.0.1:" + std::to_string(port),
                                             "--users",     (folder / "users").string(),
                                             "--audit-log", (folder / "audit.log").string()};
            args.insert(args.end(), options.begin(), options.end());
            return args;
          }(),
          folder) {
  // The base is complete by now, so if this throws, its destructor still kills the child. For port
  // 0 the line gives the port really taken.
  port_ = waitListening(notes);
}

}  // namespace testsupport
