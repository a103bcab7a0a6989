// Two real servers on one PostgreSQL behind HAProxy (Debian's), configured from the example
// in packaging/haproxy but balancing round robin, so that a client's consecutive connections
// land on the two servers in turn: sessions and the lockout are the servers' together, each
// client's own address counts on the servers, the balancer's health check finds a killed
// server, and a console carries on through the other one.
// Run by with-postgres.sh, which names the database in KALDORA_TEST_POSTGRES.
#include "HttpClient.h"

#include "auth/UserStore.h"
#include "cluster/PgControllerLocks.h"
#include "history/PostgresConnection.h"
#include "history/Records.h"
#include "support/DispatchdProcess.h"
#include "support/HaproxyProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
namespace http = boost::beast::http;
using namespace std::chrono_literals;

const std::string kAccepted = "АВТОРИЗАЦИЯ ПРОЙДЕНА";
const std::string kRefused = "АВТОРИЗАЦИЯ НЕ ПРОЙДЕНА";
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

// The database session holding each lock of the pollers' controllers.
std::vector<long long> lockHolders(const std::string& database) {
  std::vector<long long> holders;
  for (const auto& row : history::PostgresConnection(database).query(
           "SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2 AND granted "
           "AND classid = $1::BIGINT::OID",
           {static_cast<long long>(cluster::PgControllerLocks::kNamespace)})) {
    holders.push_back(row.integer(0));
  }
  return holders;
}

// The database session holding k1's lock; 0 when none does.
long long holderOfK1(const std::string& database) {
  const auto rows = history::PostgresConnection(database).query(
      "SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2 AND granted "
      "AND classid = $1::BIGINT::OID AND objid = $2::BIGINT::OID",
      {static_cast<long long>(cluster::PgControllerLocks::kNamespace),
       static_cast<long long>(cluster::PgControllerLocks::keyOf("k1"))});
  return rows.empty() ? 0 : rows.at(0).integer(0);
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
    // Each test starts with no session and no refusal from the one before.
    history::PostgresConnection(database).execute(
        "DROP TABLE IF EXISTS shared_sessions, login_refusals");
    dir_ = testsupport::freshScratchFolder("kaldora-balancer-test");
    for (const char* name : {"a", "b"}) {
      fs::create_directories(dir_ / name);
      server::addUser(dir_ / name / "users", "k1", kPassword);
    }
    options_ = {"--history-db", database, "--trusted-proxy", "127.0.0.1", "--threads", "2"};
    database_ = database;
    // The servers of the test before are gone, and so, once the database has ended their
    // sessions, are their locks.
    ASSERT_TRUE(eventually([&] { return lockHolders().empty(); }));
    // One after the other: the first makes the database's tables.
    a_ = std::make_unique<testsupport::DispatchdProcess>(dir_ / "a", 0, options_);
    // The first takes the controllers (k1 and the LwM2M server's entry) before the second
    // starts; its database session is known by that.
    ASSERT_TRUE(eventually([&] { return lockHolders().size() == 2; }));
    aHolder_ = lockHolders().at(0);
    b_ = std::make_unique<testsupport::DispatchdProcess>(dir_ / "b", 0, options_);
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

  std::vector<long long> lockHolders() { return servertest::lockHolders(database_); }
  long long holderOfK1() { return servertest::holderOfK1(database_); }
  // The time of k1's last stored reading, in ms; 0 before any.
  long long lastReading() {
    return history::PostgresConnection(database_)
        .query("SELECT COALESCE(MAX(end_ms), 0) FROM readings WHERE controller = 'k1'", {})
        .at(0)
        .integer(0);
  }

  fs::path dir_;
  std::string database_;
  long long aHolder_ = 0;  // server A's database session holding its locks
  std::vector<std::string> options_;
  std::unique_ptr<testsupport::DispatchdProcess> a_;
  std::unique_ptr<testsupport::DispatchdProcess> b_;
  std::unique_ptr<testsupport::HaproxyProcess> haproxy_;
  unsigned short front_ = 0;
};

// Refusals count on both servers together: five wrong passwords from one desk, spread over
// the two, lock k1 for that desk on both, and the desk's budget of refusals (10 a minute) is
// spent on both; the operator at another desk logs in as k1 all the same.
TEST_F(Balancer, TheLockoutAndTheThrottlesCountOnBothServersAndEachClientByItsOwnAddress) {
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("127.0.0.2", "k1", "wrong"), kRefused) << i;
  EXPECT_EQ(login("127.0.0.2", "k1", kPassword), kRefused);
  EXPECT_EQ(login("127.0.0.2", "k1", kPassword), kRefused);
  EXPECT_EQ(login("127.0.0.3", "k1", kPassword), kAccepted);
  EXPECT_EQ(login("127.0.0.3", "k1", kPassword), kAccepted);
  // Unknown logins from the first desk: five more refusals use up its budget on both servers
  // (each counting alone would allow fifteen), give or take one refilled every 6 s meanwhile.
  int refused = 0;
  for (; refused < 20; ++refused) {
    const std::string answer = login("127.0.0.2", "nobody" + std::to_string(refused), "x");
    if (answer == kBusy) break;
    EXPECT_EQ(answer, kRefused);
  }
  const auto refilled = (std::chrono::steady_clock::now() - began) / 6s;
  EXPECT_GE(refused, 5);
  EXPECT_LE(refused, 5 + refilled);
  EXPECT_EQ(login("127.0.0.2", "nobody", "x"), kBusy);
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
    // Locked on each server, and for the first desk alone.
    EXPECT_NE(text.find(R"("outcome":"locked")"), std::string::npos) << name << text;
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

// A console through the balancer with a new connection for each call, so that round robin
// sends its calls to the two servers in turn. A call whose connection fails is sent once more
// on a new one, as the console does; how often that was needed is counted.
struct Console {
  Console(unsigned short front, std::string desk) : port(front), from(std::move(desk)) {}

  Answer call(const std::function<Answer(HttpClient&)>& what) {
    for (int attempt = 0;; ++attempt) {
      try {
        HttpClient client(port, from);
        client.session = session;
        const Answer answer = what(client);
        session = client.session;
        return answer;
      } catch (const boost::system::system_error&) {
        if (attempt > 0) throw;
        ++retries;
      }
    }
  }
  Answer auth(const std::string& password) {
    return call([&](HttpClient& c) { return c.auth("k1", password); });
  }
  Answer read() {
    return call([](HttpClient& c) { return c.read("k1/26244/0"); });
  }
  Answer write(int value) {
    return call([&](HttpClient& c) {
      return c.sendReq("k1/26245/0",
                       R"({"id":"0","resources":[{"id":0,"value":)" + std::to_string(value) + "}]}",
                       1);
    });
  }

  unsigned short port;
  std::string from;
  std::string session;
  int retries = 0;
};

// A read answered with the controller's reply, not a refusal.
void expectServed(const Answer& answer, const std::string& what) {
  EXPECT_EQ(answer.status, 200u) << what << ": " << answer.body;
  EXPECT_EQ(answer.body.find("нужна авторизация"), std::string::npos)
      << what << ": " << answer.body;
}

TEST_F(Balancer, AConsoleLogsInOnOneServerAndReadsAndWritesOnBoth) {
  Console console(front_, "127.0.0.2");
  ASSERT_EQ(console.auth(kPassword).result(), kAccepted);
  // A read and two writes at a time: each server has reads and writes.
  for (int i = 0; i < 3; ++i) {
    expectServed(console.read(), "read " + std::to_string(i));
    expectServed(console.write(50 + i), "write " + std::to_string(i));
    expectServed(console.write(60 + i), "second write " + std::to_string(i));
  }
  EXPECT_EQ(console.retries, 0);
  // Both servers carried out its writes.
  ASSERT_TRUE(eventually([&] {
    return fileText(dir_ / "a" / "audit.log").find(R"("method":"TSendRequest.SendReq")") !=
               std::string::npos &&
           fileText(dir_ / "b" / "audit.log").find(R"("method":"TSendRequest.SendReq")") !=
               std::string::npos;
  })) << audits();
  // A made-up session is no login on either server.
  Console stranger(front_, "127.0.0.3");
  stranger.session = std::string(32, 'a');
  for (int i = 0; i < 2; ++i) EXPECT_EQ(stranger.write(40).status, 403u);
}

// A browser: each request on a connection of its own, as round robin spreads them.
struct Browser {
  Answer request(http::verb verb, const std::string& target, const std::string& body) {
    HttpClient client(port, "127.0.0.2");
    client.contentType = "application/x-www-form-urlencoded";
    client.headers = headers;
    return client.request(verb, target, body);
  }
  // Logs in as k1; the login's answer.
  Answer login() {
    const auto token = request(http::verb::get, "/api/login", "");
    headers["Cookie"] = token.setCookie.substr(0, token.setCookie.find(';'));
    headers["X-CSRF-Token"] = token.json().at("token").get<std::string>();
    const auto in = request(http::verb::post, "/api/login", "login=k1&password=" + kPassword);
    if (in.status != 200u) return in;
    headers["Cookie"] = in.setCookie.substr(0, in.setCookie.find(';'));
    headers["X-CSRF-Token"] = in.json().at("csrf").get<std::string>();
    return in;
  }

  unsigned short port;
  std::map<std::string, std::string> headers;
};

TEST_F(Balancer, ABrowserLogsInOnOneServerAndIsKnownOnBoth) {
  Browser browser{front_, {}};
  const auto request = [&](http::verb verb, const std::string& target, const std::string& body) {
    return browser.request(verb, target, body);
  };
  const auto in = browser.login();
  ASSERT_EQ(in.status, 200u) << in.body;
  for (int i = 0; i < 4; ++i) {
    const auto session = request(http::verb::get, "/api/session", "");
    ASSERT_EQ(session.status, 200u) << i << session.body;
    EXPECT_EQ(session.json().at("login"), "k1");
  }
  EXPECT_EQ(request(http::verb::post, "/api/logout", "").status, 200u);
  // Logged out on one server, and out on the other within the few seconds its copy is
  // trusted.
  EXPECT_TRUE(eventually(
      [&] {
        return request(http::verb::get, "/api/session", "").status == 401 &&
               request(http::verb::get, "/api/session", "").status == 401;
      },
      20s));
}

TEST_F(Balancer, AKilledServerIsTakenOutAndTheConsolesCarryOnAndAfterItsRestart) {
  Console first(front_, "127.0.0.2");
  Console second(front_, "127.0.0.3");
  ASSERT_EQ(first.auth(kPassword).result(), kAccepted);
  ASSERT_EQ(second.auth(kPassword).result(), kAccepted);
  for (int i = 0; i < 2; ++i) {
    expectServed(first.read(), "before");
    expectServed(second.read(), "before");
  }

  // Killed in the middle of the consoles' polls: until the balancer's check finds it, their
  // calls to it fail, and each is sent once more.
  a_->kill();
  for (int i = 0; i < 4; ++i) {
    expectServed(first.read(), "after, read " + std::to_string(i));
    expectServed(second.write(60 + i), "after, write " + std::to_string(i));
  }
  EXPECT_TRUE(haproxy_->waitStatus({"dispatch1"}, "DOWN")) << haproxy_->logText();
  EXPECT_EQ(haproxy_->status("dispatch2"), "UP");
  for (int i = 0; i < 3; ++i) {
    expectServed(first.read(), "on the one left");
    expectServed(second.write(70 + i), "on the one left");
  }
  EXPECT_LE(first.retries, 1);
  EXPECT_LE(second.retries, 1);

  // Back on its port, the restarted server knows the consoles' sessions from the database.
  const unsigned short port = a_->port();
  a_ = std::make_unique<testsupport::DispatchdProcess>(dir_ / "a", port, options_);
  ASSERT_TRUE(haproxy_->waitStatus({"dispatch1"}, "UP")) << haproxy_->logText();
  const int retried = first.retries + second.retries;
  for (int i = 0; i < 3; ++i) {
    expectServed(first.read(), "after the restart");
    expectServed(second.write(80 + i), "after the restart");
  }
  EXPECT_EQ(first.retries + second.retries, retried);
}

// The two servers share the controllers out; k1 is polled by the one that holds its lock, and
// the other's tiles show what that one stored; the poller killed, the other takes k1 over
// within two periods (4 s each) and goes on storing its readings, and no reading is stored by
// both.
TEST_F(Balancer, EachControllerIsPolledByOneServerAndTakenOverWhenItsServerIsKilled) {
  // The second server's arrival shares the two subjects out, one to each.
  ASSERT_TRUE(eventually([&] {
    const auto holders = lockHolders();
    return holders.size() == 2 && holders[0] != holders[1];
  }));
  const long long owner = holderOfK1();
  ASSERT_NE(owner, 0);
  const bool polledByA = owner == aHolder_;
  auto& polling = polledByA ? a_ : b_;
  auto& other = polledByA ? b_ : a_;
  ASSERT_TRUE(eventually([&] { return lastReading() > 0; }));

  // The other server's tiles, asked of it directly (from an address that is not the
  // balancer's).
  Browser browser{other->port(), {}};
  const auto in = browser.login();
  ASSERT_EQ(in.status, 200u) << in.body;
  const auto answer = browser.request(http::verb::get, "/api/tiles", "");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const auto tiles = answer.json().at(0);
  EXPECT_EQ(tiles.at("polled"), true) << tiles.dump();
  EXPECT_EQ(tiles.at("reachable"), true) << tiles.dump();
  EXPECT_FALSE(tiles.at("outdoor").is_null()) << tiles.dump();

  polling->kill();
  const long long killedAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  EXPECT_TRUE(eventually(
      [&] {
        const auto now = lockHolders();
        return now.size() == 2 && now[0] == now[1] && now[0] != owner;
      },
      10s));
  EXPECT_TRUE(eventually([&] { return lastReading() > killedAt; }, 10s));
  // Rows of k1 whose times overlap: a reading stored twice.
  const auto overlapping = history::PostgresConnection(database_).query(
      "SELECT COUNT(*) FROM readings a JOIN readings b ON a.controller = b.controller "
      "AND a.start_ms < b.start_ms AND b.start_ms <= a.end_ms WHERE a.controller = 'k1'",
      {});
  EXPECT_EQ(overlapping.at(0).integer(0), 0);
}

// Two servers on one LwM2M server (a third serving its simulator as the REST API): a flag the
// controller raises goes to whichever server read first, and the servers tell each other
// through the database. A console on each server and one that round robin sends to both each
// see every settings change once.
class SharedUpstream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaproxyProcess::installed()) {
      GTEST_SKIP() << testsupport::HaproxyProcess::kProgram.string() << " is not there";
    }
    const char* database = std::getenv("KALDORA_TEST_POSTGRES");
    ASSERT_NE(database, nullptr) << "run through tests/history/with-postgres.sh";
    history::PostgresConnection(database).execute(
        "DROP TABLE IF EXISTS shared_sessions, login_refusals");
    dir_ = testsupport::freshScratchFolder("kaldora-shared-upstream-test");
    for (const char* name : {"up", "a", "b"}) {
      fs::create_directories(dir_ / name);
      server::addUser(dir_ / name / "users", "k1", kPassword);
    }
    upstream_ = std::make_unique<testsupport::DispatchdProcess>(
        dir_ / "up", 0,
        std::vector<std::string>{"--history-db", "none", "--serve-lwm2m-rest", "127.0.0.1:0",
                                 "--sim-control", "127.0.0.1:0"});
    const std::string control = "simulator control on 127.0.0.1:";
    const std::string announced = "simulator LwM2M REST API on ";
    std::string line;
    while (!(line = upstream_->errorLine()).empty() && !line.starts_with(announced)) {
      if (line.starts_with(control)) {
        controlPort_ = static_cast<unsigned short>(std::stoi(line.substr(control.size())));
      }
    }
    ASSERT_FALSE(line.empty()) << upstream_->logText();
    ASSERT_NE(controlPort_, 0) << upstream_->logText();
    const std::string url = line.substr(announced.size(), line.size() - announced.size() - 1);
    database_ = database;
    options_ = {"--history-db", database, "--trusted-proxy", "127.0.0.1",
                "--threads",    "2",      "--controllers",   url};
    // As in Balancer: the servers before are gone, A starts first and takes the controllers.
    ASSERT_TRUE(eventually([&] { return lockHolders(database_).empty(); }));
    a_ = std::make_unique<testsupport::DispatchdProcess>(dir_ / "a", 0, options_);
    ASSERT_TRUE(eventually([&] { return lockHolders(database_).size() == 2; }));
    aHolder_ = lockHolders(database_).at(0);
    b_ = std::make_unique<testsupport::DispatchdProcess>(dir_ / "b", 0, options_);
    haproxy_ = std::make_unique<testsupport::HaproxyProcess>(
        dir_, testsupport::BalancerSetup{.servers = {a_->port(), b_->port()}});
    ASSERT_TRUE(haproxy_->waitStatus({"dispatch1", "dispatch2"}, "UP")) << haproxy_->logText();
  }

  void TearDown() override {
    haproxy_.reset();
    a_.reset();
    b_.reset();
    upstream_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Steers the shared simulator's controller k1.
  void control(const nlohmann::json& patch) {
    HttpClient client(controlPort_);
    client.contentType = "application/json";
    ASSERT_EQ(client.request(http::verb::post, "/sim/k1", patch.dump()).status, 200u);
  }
  // k1's "unreachable" entries raised since from: how many, how many open.
  std::pair<long long, long long> unreachableEntries(long long from) {
    const auto row = history::PostgresConnection(database_).query(
        "SELECT COUNT(*), COUNT(*) FILTER (WHERE cleared_ms IS NULL) FROM journal "
        "WHERE controller = 'k1' AND kind = $1 AND raised_ms >= $2",
        {static_cast<long long>(history::kUnreachableKind), from});
    return {row.at(0).integer(0), row.at(0).integer(1)};
  }

  fs::path dir_;
  std::string database_;
  std::vector<std::string> options_;
  long long aHolder_ = 0;  // server A's database session holding its locks
  unsigned short controlPort_ = 0;
  std::unique_ptr<testsupport::DispatchdProcess> upstream_;
  std::unique_ptr<testsupport::DispatchdProcess> a_;
  std::unique_ptr<testsupport::DispatchdProcess> b_;
  std::unique_ptr<testsupport::HaproxyProcess> haproxy_;
};

// Whether a read of the live readings carried the settings-changed flag.
bool settingsChanged(const Answer& answer) {
  const std::string text = answer.result();
  if (lines(text).size() < 55) return false;  // no reply of the controller's this time
  return (std::stoi(valueAt(text, 8)) & 0x40) != 0;
}

TEST_F(SharedUpstream, TheSettingsChangedFlagIsSeenOnceByConsolesOnBothServers) {
  // Straight to A and to B (from desks that are not the balancer), and through the balancer.
  std::map<std::string, Console> consoles = {
      {"on A", Console(a_->port(), "127.0.0.2")},
      {"on B", Console(b_->port(), "127.0.0.3")},
      {"round robin", Console(haproxy_->port(), "127.0.0.4")}};
  std::map<std::string, int> seen;
  for (auto& [name, console] : consoles) {
    ASSERT_EQ(console.auth(kPassword).result(), kAccepted) << name;
  }
  // A round of reads, a fifth of a second apart (a console polls every 4 s): the servers tell
  // each other within milliseconds.
  const auto readAll = [&] {
    for (auto& [name, console] : consoles) {
      const Answer answer = console.read();
      expectServed(answer, name);
      if (settingsChanged(answer)) ++seen[name];
    }
    std::this_thread::sleep_for(200ms);
  };
  // Until each watches k1 (the round robin one on both servers).
  for (int i = 0; i < 4; ++i) readAll();
  seen.clear();  // whatever the start raised

  for (int write = 1; write <= 3; ++write) {
    expectServed(consoles.at("on A").write(50 + write), "write " + std::to_string(write));
    // Until every console has seen it, then on a while to see it is not seen twice.
    EXPECT_TRUE(eventually(
        [&] {
          readAll();
          return std::ranges::all_of(consoles,
                                     [&](const auto& c) { return seen[c.first] >= write; });
        },
        15s))
        << "write " << write;
    for (int i = 0; i < 8; ++i) readAll();
  }
  for (const auto& [name, console] : consoles) EXPECT_EQ(seen[name], 3) << name;
}

// k1's journal through a restart and a change of owner: the server polling it opens its
// "unreachable" entry once; the other's restart leaves it the one open entry; the poller killed,
// the other takes k1 over and goes on with that entry, never a second one, and clears it once
// k1 answers again.
TEST_F(SharedUpstream, AControllersEntryIsOpenedOnceAndClearedOnlyByItsPoller) {
  const long long from = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  ASSERT_TRUE(eventually([&] {
    const auto holders = lockHolders(database_);
    return holders.size() == 2 && holders[0] != holders[1];
  }));
  const long long owner = holderOfK1(database_);
  ASSERT_NE(owner, 0);
  const bool polledByA = owner == aHolder_;
  auto& polling = polledByA ? a_ : b_;
  auto& other = polledByA ? b_ : a_;
  const fs::path otherDir = dir_ / (polledByA ? "b" : "a");

  control({{"reachable", false}});
  ASSERT_TRUE(eventually([&] { return unreachableEntries(from) == std::make_pair(1LL, 1LL); }));

  // The other restarted while k1 is silent (its return may share k1 out to it): never a
  // second entry, and this one is not cleared.
  const unsigned short otherPort = other->port();
  other->kill();
  other = std::make_unique<testsupport::DispatchdProcess>(otherDir, otherPort, options_);
  std::this_thread::sleep_for(10s);  // two of its rounds
  EXPECT_EQ(unreachableEntries(from), std::make_pair(1LL, 1LL));

  // Its poller killed: the other takes k1 over and goes on with the same entry.
  const long long now = holderOfK1(database_);
  ASSERT_NE(now, 0);
  (now == owner ? polling : other)->kill();
  ASSERT_TRUE(eventually([&] {
    const long long next = holderOfK1(database_);
    return next != 0 && next != now;
  }));
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(unreachableEntries(from), std::make_pair(1LL, 1LL));
  control({{"reachable", true}});
  EXPECT_TRUE(eventually([&] { return unreachableEntries(from) == std::make_pair(1LL, 0LL); }));
}

}  // namespace
}  // namespace servertest
