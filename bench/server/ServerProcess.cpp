#include "ServerProcess.h"

#include "NginxProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace bench {

ServerProcess::ServerProcess(const std::filesystem::path& dir,
                             const std::vector<std::string>& options) {
  int err[2];
  if (pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addclose(&actions, err[1]);
  std::vector<std::string> args = {KALDORA_DISPATCHD,
                                   "--listen",
                                   "127.0.0.1:0",
                                   "--users",
                                   (dir / "users").string(),
                                   "--audit-log",
                                   (dir / "audit.log").string()};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, KALDORA_DISPATCHD, &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " KALDORA_DISPATCHD);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  // Notes before the address (a lowered connection cap) are passed on.
  const std::string prefix = "listening on 127.0.0.1:";
  std::string line;
  while (line.rfind(prefix, 0) != 0) {
    line.clear();
    for (char ch; line.empty() || line.back() != '\n';) {
      pollfd ready{err[0], POLLIN, 0};
      if (poll(&ready, 1, 10000) != 1 || read(err[0], &ch, 1) != 1) {
        throw std::runtime_error("the server did not start: " + line);
      }
      line += ch;
    }
    if (line.rfind(prefix, 0) != 0) std::fputs(line.c_str(), stderr);
  }
  close(err[0]);
  port_ = static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
}

ServerProcess::~ServerProcess() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

double ServerProcess::rssMiB() const { return rssOf(pid_); }

double ServerProcess::cpuSeconds() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text;
  std::getline(stat, text);
  // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
