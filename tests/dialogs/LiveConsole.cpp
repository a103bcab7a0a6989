/*
 * Runs a dispatch server and a console inside one test process. The server writes its audit log
 * into a temporary folder, and that log is the source for what the tests learn about the calls it
 * got. A console is pointed at the server's port by rewriting its connection parameters, then
 * connected and, if asked, logged in.
 */
#include "LiveConsole.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "link/DSClient1.h"

namespace dialogstest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // The process id keeps parallel test runs apart, the counter keeps folders within one run apart.
  static std::atomic<int> next{0};
  path_ = fs::temp_directory_path() /
          ("kaldora_dialogs_" + std::to_string(::getpid()) + "_" + std::to_string(next++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, which would end the process
  // in a destructor.
  fs::remove_all(path_, ignored);
}

LiveServer::LiveServer() {
  server::DispatchConfig config;
  // Port 0 lets the system pick a free port; port() gives the real one.
  config.listen = {"127.0.0.1", 0};
  config.usersFile = dir_.path() / "users";
  config.auditLog = dir_.path() / "audit.log";
  config.auditReads = true;  // the tests read every call back from the log
  config.ioThreads = 1;
  // The dialogs open without a login too (their Save buttons then stay off), which needs
  // reads without one.
  config.anonymousRead = true;
  server::addUser(config.usersFile, kLogin, kPassword);
  server_ = std::make_unique<server::DispatchServer>(config);
  server_->start();
}

LiveServer::~LiveServer() { server_->stop(); }

// Reads the log from its start each time and skips the first seenLines_ lines. Lines of other
// methods count as seen too.
std::vector<SentRequest> LiveServer::newRequests() {
  server_->flushAuditLog();
  std::ifstream log(dir_.path() / "audit.log");
  std::vector<SentRequest> sent;
  std::string line;
  for (std::size_t n = 0; std::getline(log, line); ++n) {
    if (n < seenLines_) continue;
    seenLines_ = n + 1;
    const auto entry = nlohmann::json::parse(line);
    if (entry["method"] != "TSendRequest.SendReq") continue;
    sent.push_back({entry["request"], entry["kind"].is_null() ? -1 : entry["kind"].get<int>(),
                    entry["body"], entry["outcome"]});
  }
  return sent;
}

// Uses up the reads as well: a later newRequests() no longer returns them.
std::vector<SentRequest> LiveServer::newWrites() {
  std::vector<SentRequest> writes;
  for (auto& r : newRequests()) {
    if (r.kind == 1) writes.push_back(std::move(r));
  }
  return writes;
}

LiveConsole::LiveConsole(unsigned short port, bool authorize, bool connect) {
  main().Edit1.setText(kLogin);
  // Port and host name in their places: the connect step relies on the host
  // name being the sixth entry.
  auto& params = main().SQLConnection1.Params();
  // The list is cut back to its first entry and refilled in order, so each entry keeps its index.
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < params.count(); ++i) entries.push_back(params.get(i));
  while (params.count() > 1) params.remove(params.count() - 1);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].starts_with("Port=")) entries[i] = "Port=" + std::to_string(port);
    if (entries[i].starts_with("HostName=")) entries[i] = "HostName=127.0.0.1";
    params.add(entries[i]);
  }
  if (connect) open(authorize);
  console.state.Monitoring = false;
}

void LiveConsole::open(bool authorize) {
  main().SQLConnection1.setConnected(true);
  if (!authorize) return;
  serverlink::TClass1Client client(main().SQLConnection1.DBXConnection());
  console.state.AuthReply = client.Auth(kLogin, kPassword, 0);
  console.state.Authorized = console.state.AuthReply == kAuthPassed;
  // A refused login throws, so the test stops here instead of failing later on disabled buttons.
  if (!console.state.Authorized) throw std::runtime_error("refused: " + console.state.AuthReply);
}

void LiveConsole::reconnect() { open(true); }

}  // namespace dialogstest
