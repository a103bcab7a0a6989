/*
 * Writes an answer file and a configuration into a directory, starts nginx on them as a child
 * process and polls its port until a connection succeeds. The object owns that child: the
 * destructor signals it and waits for its exit. Memory figures come from the text files under
 * /proc, so this needs Linux.
 */
#include "NginxProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/Asio.h"

extern char** environ;

namespace bench {

namespace {

// Port 0 makes the system pick an unused port. The probe closes on return, which lets nginx bind
// that port itself.
unsigned short freeLoopbackPort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

bool accepts(unsigned short port) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

}  // namespace

double rssOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The value is in kB and stod stops at the unit, so "VmRSS: 20480 kB" gives 20. A missing file
    // ends the loop at once.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

NginxProcess::NginxProcess(const std::filesystem::path& dir, const std::string& answer,
                           int connections) {
  std::filesystem::create_directories(dir / "www");
  std::ofstream(dir / "www" / "answer.json", std::ios::binary) << answer;
  port_ = freeLoopbackPort();
  const std::string d = dir.string();
  // With the daemon off, the spawned process stays the master, so pid_ is valid for signals,
  // waiting and memory. The connection limit applies per worker, so a single worker could take the
  // whole load: 1000 connections give 1100 per worker and 2100 open files.
  std::ofstream(dir / "nginx.conf")
      << "daemon off;\n"
      << "worker_processes auto;\n"
      << "worker_rlimit_nofile " << connections * 2 + 100 << ";\n"
      << "error_log " << d << "/error.log;\n"
      << "pid " << d << "/nginx.pid;\n"
      << "events { worker_connections " << connections + 100 << "; }\n"
      << "http {\n"
      << "  access_log off;\n"
      << "  client_body_temp_path " << d << "/body;\n"
      << "  proxy_temp_path " << d << "/proxy;\n"
      << "  fastcgi_temp_path " << d << "/fastcgi;\n"
      << "  uwsgi_temp_path " << d << "/uwsgi;\n"
      << "  scgi_temp_path " << d << "/scgi;\n"
      << "  keepalive_requests 1000000;\n"
      << "  keepalive_timeout 3600s;\n"
      << "  default_type application/json;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port_ << ";\n"
      << "    root " << d
      << "/www;\n"
      // A static file refuses POST with 405; the redirect serves it anyway.
      << "    location / { error_page 405 =200 /answer.json; try_files /answer.json =404; }\n"
      << "  }\n"
      << "}\n";
  std::vector<std::string> args = {"nginx", "-p", d, "-c", d + "/nginx.conf"};
  std::vector<char*> argv;
  // These pointers refer into args, which must stay unchanged until the spawn; the null entry
  // marks the end of the list.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start nginx (Debian package nginx)");
  }
  for (int i = 0; i < 500 && !accepts(port_); ++i) {
    // Polls up to 500 times, 20 ms apart, about 10 s. An nginx that exits early is reaped by this
    // very call, which matters because a throwing constructor never reaches the destructor.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      throw std::runtime_error("nginx did not start; see " + d + "/error.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

NginxProcess::~NginxProcess() {
  kill(pid_, SIGQUIT);
  // Blocks until the master has exited and reaps it, so no zombie remains.
  waitpid(pid_, nullptr, 0);
}

double NginxProcess::rssMiB() const {
  double total = rssOf(pid_);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // Skips entries that are not processes or have just gone. The last parenthesis is sought
    // because a command name may contain one: "812 (nginx) S 811" leaves "S 811", so the parent is
    // 811.
    if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) continue;
    // The parent's id is the second field after the command's closing parenthesis.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == pid_) total += rssOf(std::stoi(entry.path().filename().string()));
  }
  return total;
}

}  // namespace bench
