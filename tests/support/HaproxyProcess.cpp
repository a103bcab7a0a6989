/*
 * Runs a real HAProxy in front of test servers, using the packaged example configuration with its
 * addresses and timings swapped for test ones. The constructor writes the adapted file and spawns
 * the program. A started process does not yet mean a working balancer, so callers use waitStatus,
 * which polls the statistics page through status until the servers show the wanted state. The
 * statistics port is chosen in the constructor and is what ties the written configuration to those
 * later queries.
 */
#include "support/HaproxyProcess.h"

#include "common/Asio.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// A file that cannot be opened gives an empty text. For the example configuration this shows up as
// an error from the first replace.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned short freePort() {
  net::io_context ioc;
  // Binding to port 0 lets the system pick a free port. The acceptor closes on return, which
  // leaves the port for HAProxy to bind.
  tcp::acceptor acceptor(ioc, {net::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Replaces each occurrence; throws when there is none, so that a changed example is noticed.
void replace(std::string& text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at == std::string::npos) {
    throw std::runtime_error("the example HAProxy configuration no longer has '" + from + "'");
  }
  // The search goes on behind the inserted text. Otherwise replacing "check inter 2s" with itself,
  // for a wanted interval of 2s, would find the same place for ever.
  for (; at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

const std::filesystem::path HaproxyProcess::kProgram = "/usr/sbin/haproxy";

bool HaproxyProcess::installed() { return std::filesystem::exists(kProgram); }

HaproxyProcess::HaproxyProcess(const std::filesystem::path& dir, BalancerSetup setup)
    : dir_(dir), setup_(std::move(setup)) {
  if (setup_.servers.empty() || setup_.servers.size() > 2) {
    throw std::invalid_argument("the example HAProxy configuration has one or two servers");
  }
  // The chosen port is stored back into setup_, so that a front port of 0 is replaced by the real
  // one before the configuration is written.
  if (setup_.front == 0) setup_.front = freePort();
  stats_ = freePort();
  std::string example =
      fileText(std::filesystem::path(KALDORA_SOURCE_DIR) / "packaging/haproxy/haproxy.cfg");
  // Each pattern must match the example's text exactly, spaces included. Editing the packaged file
  // may therefore need a change here too.
  replace(example, "bind :7575", "bind 127.0.0.1:" + std::to_string(setup_.front));
  replace(example, "balance roundrobin", "balance " + setup_.balance);
  replace(example, "check inter 2s", "check inter " + setup_.checkInterval);
  replace(example, "10.0.0.11:7575", "127.0.0.1:" + std::to_string(setup_.servers[0]));
  if (setup_.servers.size() == 2) {
    replace(example, "10.0.0.12:7575", "127.0.0.1:" + std::to_string(setup_.servers[1]));
  } else {
    // With one server the whole line goes, newline included, or HAProxy would go on listing a
    // second server at the example's address.
    replace(example, "    server dispatch2 10.0.0.12:7575\n", "");
  }
  // The example is appended to Debian's haproxy.cfg, which has these sections.
  const std::string config = "global\n    maxconn " + std::to_string(setup_.maxConnections) +
                             "\n"
                             "defaults\n"
                             "    timeout connect 5s\n"
                             "    timeout client 30s\n"
                             "    timeout server 30s\n"
                             "listen stats\n"
                             "    mode http\n"
                             "    bind 127.0.0.1:" +
                             std::to_string(stats_) +
                             "\n"
                             "    stats enable\n"
                             "    stats uri /stats\n" +
                             example;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before HAProxy reads it.
  std::ofstream(dir_ / "haproxy.cfg") << config;

  const auto log = dir_ / "haproxy.log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot create " + log.string());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams go to the log file, where logText finds HAProxy's messages, such as complaints
  // about the configuration.
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
  // With -db HAProxy stays in the foreground as a single process, so pid_ is the process that
  // serves and the destructor's signal reaches it.
  std::vector<std::string> args = {kProgram.string(), "-db", "-f", (dir_ / "haproxy.cfg").string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int failed = posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out);
  // posix_spawn returns the error number. A bad configuration does not show here: HAProxy starts,
  // writes to its log and exits.
  if (failed != 0) throw std::runtime_error("cannot start " + kProgram.string());
}

// Waits without a time limit after the signal, so the process is gone and its ports are closed
// before another test starts.
HaproxyProcess::~HaproxyProcess() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// Makes a new connection for each question and returns an empty text when there is no answer or no
// line for the server, so callers can simply ask again.
std::string HaproxyProcess::status(const std::string& server) const {
  std::string csv;
  try {
    net::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), stats_});
    http::request<http::empty_body> request{http::verb::get, "/stats;csv", 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    csv = response.body();
  } catch (const boost::system::system_error&) {
    return {};  // not listening yet
  }
  // "# pxname,svname,qcur,...": the status is the 18th field of the server's line.
  const auto start = csv.find("\nkaldora_dispatchd," + server + ",");
  if (start == std::string::npos) return {};
  std::istringstream line(csv.substr(start + 1, csv.find('\n', start + 1) - start - 1));
  std::string field;
  // Each round overwrites field, so after 18 rounds it holds the status.
  for (int i = 0; i < 18 && std::getline(line, field, ','); ++i) {
  }
  return field;
}

bool HaproxyProcess::waitStatus(const std::vector<std::string>& servers,
                                const std::string& wanted) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    bool all = true;
    // The whole text must match, so a state such as "UP 1/2", shown while checks are still being
    // counted, is not yet "UP". After the first mismatch the remaining servers are not asked in
    // this round.
    for (const auto& server : servers) all = all && status(server) == wanted;
    if (all) return true;
    // The time is checked after a full round, so the servers are asked at least once. An empty
    // list of servers succeeds at once.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string HaproxyProcess::logText() const { return fileText(dir_ / "haproxy.log"); }

}  // namespace testsupport
