// Two real servers on one PostgreSQL behind HAProxy (Debian's), configured from the example
// in packaging/haproxy: each client's own address counts on the servers, the balancer's
// health check finds a killed server, and a console carries on through the other one.
// Run by with-postgres.sh, which names the database in KALDORA_TEST_POSTGRES.
#include "HttpClient.h"

#include "auth/UserStore.h"
#include "support/DispatchdProcess.h"
#include "support/HaproxyProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace servertest {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

const std::string kAccepted = "АВТОРИЗАЦИЯ ПРОЙДЕНА";
const std::string kBusy = "АВТОРИЗАЦИЯ НЕ ПРОЙДЕНА: СЕРВЕР ПЕРЕГРУЖЕН, ПОВТОРИТЕ ПОЗЖЕ";
const std::string kPassword = "correct-horse-1";

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits up to bound for what to hold; whether it did.
bool eventually(const std::function<bool()>& what, std::chrono::milliseconds bound = 30s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!what()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class Balancer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaproxyProcess::installed()) {
      GTEST_SKIP() << testsupport::HaproxyProcess::kProgram.string()
                   << " is not there: install Debian's haproxy package to run this test";
    }
    const char* database = std::getenv("KALDORA_TEST_POSTGRES");
    ASSERT_NE(database, nullptr) << "run through tests/history/with-postgres.sh";
    dir_ = testsupport::freshScratchFolder("kaldora-balancer-test");
    for (const char* name : {"a", "b"}) {
      fs::create_directories(dir_ / name);
      server::addUser(dir_ / name / "users", "k1", kPassword);
    }
    const std::vector<std::string> options = {
        "--history-db", database, "--trusted-proxy", "127.0.0.1", "--anonymous-read",
        "--threads",    "2"};
    // One after the other: the first makes the database's tables.
    a_ = std::make_unique<testsupport::DispatchdProcess>(dir_ / "a", 0, options);
    b_ = std::make_unique<testsupport::DispatchdProcess>(dir_ / "b", 0, options);
    // Round robin, so that one client's connections reach both servers.
    haproxy_ = std::make_unique<testsupport::HaproxyProcess>(
        dir_, testsupport::BalancerSetup{.servers = {a_->port(), b_->port()}});
    front_ = haproxy_->port();
    ASSERT_TRUE(haproxy_->waitStatus({"dispatch1", "dispatch2"}, "UP")) << haproxy_->logText();
  }

  void TearDown() override {
    haproxy_.reset();
    a_.reset();
    b_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string audits() {
    return fileText(dir_ / "a" / "audit.log") + fileText(dir_ / "b" / "audit.log");
  }

  // A login through the balancer on a connection of its own from a loopback address: round
  // robin sends consecutive ones to the two servers in turn.
  std::string login(const std::string& from, const std::string& login,
                    const std::string& password) {
    HttpClient client(front_, from);
    return client.auth(login, password).result();
  }

  fs::path dir_;
  std::unique_ptr<testsupport::DispatchdProcess> a_;
  std::unique_ptr<testsupport::DispatchdProcess> b_;
  std::unique_ptr<testsupport::HaproxyProcess> haproxy_;
  unsigned short front_ = 0;
};

TEST_F(Balancer, EachClientCountsByItsOwnAddress) {
  // Twelve wrong passwords from one desk: six on each server, which locks k1 for that desk on
  // both; the operator at another desk logs in as k1 all the same.
  for (int i = 0; i < 12; ++i) EXPECT_NE(login("127.0.0.2", "k1", "wrong"), kAccepted);
  EXPECT_NE(login("127.0.0.2", "k1", kPassword), kAccepted);
  EXPECT_NE(login("127.0.0.2", "k1", kPassword), kAccepted);
  EXPECT_EQ(login("127.0.0.3", "k1", kPassword), kAccepted);
  EXPECT_EQ(login("127.0.0.3", "k1", kPassword), kAccepted);
  // Unknown logins from the first desk use up its budget of refusals (10 a minute on each
  // server, five already spent): it is then answered busy, the other desk is not.
  std::string last;
  for (int i = 0; i < 20; ++i) last = login("127.0.0.2", "nobody" + std::to_string(i), "x");
  EXPECT_EQ(last, kBusy);
  EXPECT_EQ(login("127.0.0.3", "k1", kPassword), kAccepted);
  EXPECT_EQ(login("127.0.0.3", "k1", kPassword), kAccepted);

  // The audit logs of both servers name each desk, never the balancer.
  ASSERT_TRUE(eventually([&] {
    const std::string text = audits();
    return text.find(R"("peer":"127.0.0.3:)") != std::string::npos &&
           text.find(R"("outcome":"locked")") != std::string::npos;
  })) << audits();
  for (const char* name : {"a", "b"}) {
    const std::string text = fileText(dir_ / name / "audit.log");
    EXPECT_NE(text.find(R"("peer":"127.0.0.2:)"), std::string::npos) << name << text;
    EXPECT_NE(text.find(R"("peer":"127.0.0.3:)"), std::string::npos) << name << text;
    EXPECT_EQ(text.find(R"("peer":"127.0.0.1:)"), std::string::npos) << name << text;
    // Locked is for the first desk alone.
    for (std::size_t at = text.find(R"("outcome":"locked")"); at != std::string::npos;
         at = text.find(R"("outcome":"locked")", at + 1)) {
      const auto start = text.rfind('\n', at);
      const auto line = text.substr(start == std::string::npos ? 0 : start,
                                    text.find('\n', at) - (start == std::string::npos ? 0 : start));
      EXPECT_NE(line.find(R"("peer":"127.0.0.2:)"), std::string::npos) << line;
    }
  }
}

// Only the balancer may say who the client is; a client that tries (directly, or through the
// balancer, whose own header then comes first) is closed unanswered.
TEST_F(Balancer, AHeaderFromAnyoneElseIsRefused) {
  const std::string forged = std::string("\r\n\r\n\0\r\nQUIT\n", 12) + "\x21\x11" +
                             std::string("\0\x0c", 2) +
                             std::string("\xc0\x00\x02\x07\x7f\x00\x00\x01\x9c\x40\x1d\x97", 12) +
                             "GET /healthz HTTP/1.1\r\n\r\n";
  for (const unsigned short port : {a_->port(), front_}) {
    SCOPED_TRACE(port == front_ ? "through the balancer" : "directly");
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.open(tcp::v4());
    socket.bind({net::ip::make_address("127.0.0.2"), 0});
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    net::write(socket, net::buffer(forged));
    std::string got(64, '\0');
    boost::system::error_code ec;
    const std::size_t n = net::read(socket, net::buffer(got), ec);
    EXPECT_EQ(n, 0u) << got.substr(0, n);
  }
  // The health check, through the balancer, with no Host header at all.
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({net::ip::make_address("127.0.0.1"), front_});
  net::write(socket, net::buffer(std::string("GET /healthz HTTP/1.0\r\n\r\n")));
  std::string got;
  boost::system::error_code ec;
  net::read(socket, net::dynamic_buffer(got), ec);
  EXPECT_TRUE(got.starts_with("HTTP/1.0 200")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nok\n")) << got;
}

// A console's read: once again on a new connection when its connection fails, as the console
// does.
std::string readWithOneRetry(std::unique_ptr<HttpClient>& client, unsigned short port,
                             const std::string& from) {
  try {
    return client->read("k1/26244/0").result();
  } catch (const boost::system::system_error&) {
    client = std::make_unique<HttpClient>(port, from);
    return client->read("k1/26244/0").result();
  }
}

TEST_F(Balancer, AKilledServerIsTakenOutAndTheConsolesCarryOn) {
  // Consecutive connections: one on each server.
  auto first = std::make_unique<HttpClient>(front_, "127.0.0.2");
  auto second = std::make_unique<HttpClient>(front_, "127.0.0.3");
  const std::string before = readWithOneRetry(first, front_, "127.0.0.2");
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(readWithOneRetry(second, front_, "127.0.0.3").empty());

  a_->kill();
  EXPECT_TRUE(haproxy_->waitStatus({"dispatch1"}, "DOWN")) << haproxy_->logText();
  EXPECT_EQ(haproxy_->status("dispatch2"), "UP");
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(readWithOneRetry(first, front_, "127.0.0.2").empty());
    EXPECT_FALSE(readWithOneRetry(second, front_, "127.0.0.3").empty());
  }
}

}  // namespace
}  // namespace servertest
