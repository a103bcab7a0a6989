#include "TestServer.h"

#include "HttpClient.h"
#include "support/GatewayMode.h"
#include "support/ScratchFolder.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace servertest {
namespace {

std::filesystem::path freshDir() {
  static std::atomic<int> counter{0};
  return testsupport::freshScratchFolder("kaldora-server-test-" + std::to_string(counter++));
}

// Hashing is slow on purpose; make the users file once per test program.
const std::filesystem::path& sharedUsersFile() {
  static const std::filesystem::path path = [] {
    auto file = freshDir() / "users";
    server::addUser(file, kLogin1, kPassword1);
    server::addUser(file, kLogin2, kPassword2);
    server::addUser(file, kSupervisor, kSupervisorPassword, false, true);
    return file;
  }();
  return path;
}

}  // namespace

TestServer::TestServer(const std::function<void(server::DispatchConfig&)>& tweak)
    : dir(freshDir()) {
  server::DispatchConfig config;
  config.listen = {"127.0.0.1", 0};
  config.usersFile = dir / "users";
  std::filesystem::copy_file(sharedUsersFile(), config.usersFile);
  config.auditLog = dir / "audit.log";
  config.simControl = server::HostPort{"127.0.0.1", 0};
  config.ioThreads = 2;
  // Most tests probe the server with reads that need no login; the default, reads only in an
  // authorized session, has tests of its own.
  config.anonymousRead = true;
  if (tweak) tweak(config);
  try {
    upstream_ = testsupport::upstreamFor(config);
    server_ = std::make_unique<server::DispatchServer>(config);
    server_->start();
  } catch (...) {
    std::filesystem::remove_all(dir);
    throw;  // the test expects or reports it
  }
}

TestServer::~TestServer() {
  server_->stop();
  if (upstream_) upstream_->stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::string TestServer::auditText() const {
  server_->flushAuditLog();
  std::ifstream in(dir / "audit.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned TestServer::control(const std::string& login, const nlohmann::json& patch) {
  HttpClient client(simControlPort());
  client.contentType = "application/json";
  return client.request(boost::beast::http::verb::post, "/sim/" + login, patch.dump()).status;
}

nlohmann::json TestServer::state(const std::string& login) {
  HttpClient client(simControlPort());
  return client.request(boost::beast::http::verb::get, "/sim/" + login, "").json();
}

}  // namespace servertest
