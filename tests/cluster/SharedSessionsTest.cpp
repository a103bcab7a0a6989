// The sessions and login counts several servers share through PostgreSQL: two stores (as two
// servers) on the database with-postgres.sh started, and one behind a door that can shut.
#include "auth/AuthLimiter.h"
#include "auth/SessionStore.h"
#include "auth/WebSessions.h"
#include "cluster/PgLoginLedger.h"
#include "cluster/PgSessionShare.h"
#include "history/PostgresConnection.h"
#include "support/PostgresDoor.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace cluster {
namespace {

using namespace std::chrono_literals;
using server::AuthLimiter;
using server::SessionStore;

std::string database() {
  const char* url = std::getenv("KALDORA_TEST_POSTGRES");
  return url ? url : "";
}

bool eventually(const std::function<bool()>& what, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!what()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One server's sessions: its share of the database and its own table in front.
struct Server {
  explicit Server(const std::string& url, std::chrono::milliseconds idle = 1h)
      : share(url, idle, idle),
        sessions({.anonymousIdle = 10min,
                  .authorizedIdle = idle,
                  .maxSessions = 1000,
                  .anonymousPerAddress = 100,
                  .anonymousPerPrefix = 100},
                 &share) {}

  // The session's login as the console's calls see it: recalled first when not held here.
  std::optional<std::string> use(const std::string& id) {
    if (sessions.mayRecall(id)) {
      std::promise<void> done;
      sessions.recall(id, [&] { done.set_value(); });
      done.get_future().get();
    }
    return sessions.touch(id);
  }
  bool flushed() { return share.pending() == 0; }

  PgSessionShare share;
  SessionStore sessions;
};

class SharedSessions : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sodium_init() >= 0, true);
    url_ = database();
    ASSERT_FALSE(url_.empty()) << "run through tests/history/with-postgres.sh (ctest does)";
    history::PostgresConnection(url_).execute(
        "DROP TABLE IF EXISTS shared_sessions, login_refusals");
  }
  std::string url_;
};

TEST_F(SharedSessions, AConsoleAuthorizedOnOneServerIsHonouredByAnotherAndAfterARestart) {
  Server a(url_);
  const std::string id = a.sessions.create("192.0.2.7").id;
  a.sessions.authorize(id, "k1");
  ASSERT_TRUE(eventually([&] { return a.flushed(); }));
  {
    Server b(url_);
    EXPECT_EQ(b.use(id), "k1");
  }
  Server restarted(url_);
  EXPECT_EQ(restarted.use(id), "k1");
  // Never-authorized sessions stay where they were made; made-up ids are unknown everywhere.
  const std::string anonymous = a.sessions.create("192.0.2.7").id;
  EXPECT_EQ(restarted.use(anonymous), std::nullopt);
  EXPECT_EQ(restarted.use(std::string(32, 'a')), std::nullopt);
  // Only the id's hash is kept.
  const auto rows = history::PostgresConnection(url_).query(
      "SELECT id_hash FROM shared_sessions WHERE id_hash = $1 OR login = $2", {id, "k1"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].text(0), id);
}

TEST_F(SharedSessions, ALoginRefusedOnOneServerEndsTheSessionOnTheOther) {
  Server a(url_, 2s);  // its use goes to the database every 100 ms
  Server b(url_, 2s);
  const std::string id = a.sessions.create("192.0.2.7").id;
  a.sessions.authorize(id, "k1");
  ASSERT_TRUE(eventually([&] { return a.flushed(); }));
  ASSERT_EQ(b.use(id), "k1");
  a.sessions.deauthorize(id);  // as a wrong password on that session does
  EXPECT_TRUE(eventually([&] { return b.use(id) != "k1"; }));
}

TEST_F(SharedSessions, UseOnEitherServerKeepsASessionAliveAndIdlenessEndsItOnBoth) {
  Server a(url_, 1s);
  Server b(url_, 1s);
  const std::string id = a.sessions.create("192.0.2.7").id;
  a.sessions.authorize(id, "k1");
  ASSERT_TRUE(eventually([&] { return a.flushed(); }));
  ASSERT_EQ(b.use(id), "k1");
  // Used on a only for longer than the idle time: b, which has not seen it since, honours it.
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(a.use(id), "k1");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(b.use(id), "k1");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(a.use(id), std::nullopt);
  EXPECT_EQ(b.use(id), std::nullopt);
  // And the servers' sweeps delete its row.
  EXPECT_TRUE(eventually([&] {
    return history::PostgresConnection(url_).query("SELECT 1 FROM shared_sessions", {}).empty();
  }));
}

TEST_F(SharedSessions, WebSessionsAreSharedWithTheirTokenAndTheirBoundPerLogin) {
  PgSessionShare shareA(url_, 1h, 1h);
  PgSessionShare shareB(url_, 1h, 1h);
  server::WebSessions a(1h, 100, 2, &shareA);
  server::WebSessions b(1h, 100, 2, &shareB);
  const auto first = a.create("boss", true);
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return shareA.pending() == 0; }));
  const auto there = b.touchOrRecall(*first);
  ASSERT_TRUE(there);
  EXPECT_EQ(there->login, "boss");
  EXPECT_TRUE(there->supervisor);
  EXPECT_EQ(there->csrf, a.touch(*first)->csrf);
  EXPECT_FALSE(b.touch(std::string(64, 'b')));
  // Two more logins of boss on b: the least recently used of the three goes, on both servers.
  std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(b.create("boss", true));
  ASSERT_TRUE(b.create("boss", true));
  ASSERT_TRUE(eventually([&] { return shareB.pending() == 0; }));
  PgSessionShare shareC(url_, 1h, 1h);
  server::WebSessions c(1h, 100, 2, &shareC);
  EXPECT_FALSE(c.touchOrRecall(*first));
  // Logging out on a is seen by b.
  const auto second = a.create("op", false);
  ASSERT_TRUE(eventually([&] { return shareA.pending() == 0; }));
  ASSERT_TRUE(b.touchOrRecall(*second));
  a.end(*second);
  ASSERT_TRUE(eventually([&] { return shareA.pending() == 0; }));
  EXPECT_FALSE(c.touchOrRecall(*second));
}

TEST_F(SharedSessions, WhileTheDatabaseIsAwayLoginsWorkHereAndAreSharedOnceItIsBack) {
  testsupport::Door door(testsupport::Door::portOf(url_));
  Server away(door.in(url_));
  Server other(url_);
  const std::string id = away.sessions.create("192.0.2.7").id;
  away.sessions.authorize(id, "k1");
  EXPECT_EQ(away.use(id), "k1");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(away.flushed());
  EXPECT_EQ(other.use(id), std::nullopt);
  door.open();
  ASSERT_TRUE(eventually([&] { return away.flushed(); }));
  Server later(url_);
  EXPECT_EQ(later.use(id), "k1");
  // Away again: the sessions held go on.
  door.shut();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(away.use(id), "k1");
}

// A database that holds the write (here a lock on the sessions' table) holds no password
// check: the login's answer waits, up to its bound, and the session works on its own server
// meanwhile; once the write goes through, the other servers know it.
TEST_F(SharedSessions, ALoginWaitingForAHeldWriteHoldsNoThread) {
  Server a(url_);
  Server b(url_);
  a.sessions.authorize(a.sessions.create("192.0.2.7").id, "k1");  // the tables are made
  history::PostgresConnection holder(url_);
  holder.execute("BEGIN");
  holder.execute("LOCK TABLE shared_sessions IN ACCESS EXCLUSIVE MODE");

  const std::string id = a.sessions.create("192.0.2.8").id;
  std::promise<void> answered;
  a.sessions.authorize(id, "k2", [&] { answered.set_value(); });
  // authorize returned with the write held: the answer cannot have come yet.
  auto answer = answered.get_future();
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(a.use(id), "k2");
  EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);  // at its bound, still held
  EXPECT_FALSE(a.flushed());

  holder.execute("ROLLBACK");
  ASSERT_TRUE(eventually([&] { return a.flushed(); }));
  EXPECT_EQ(b.use(id), "k2");
}

// The lockout counts the refusals of all servers: three on one, two on the other lock the
// login from that address on both; another address is not locked; a right password then is
// refused, and the lock ends after its time.
TEST_F(SharedSessions, TheLockoutAndTheThrottlesCountAcrossServers) {
  PgLoginLedger ledgerA(url_);
  PgLoginLedger ledgerB(url_);
  const AuthLimiter::Throttle throttle{
      .refusalsPerAddress = 8, .refusalsPerPrefix = 100, .window = std::chrono::minutes(1)};
  AuthLimiter a(5, 1s, throttle, &ledgerA);
  AuthLimiter b(5, 1s, throttle, &ledgerB);
  const auto attempt = [](AuthLimiter& limiter, const std::string& login, const std::string& peer,
                          bool right) {
    const auto now = AuthLimiter::Clock::now();
    if (!limiter.admit(login, peer, now)) return std::string("refused here");
    if (const auto shared = limiter.confirm(login, peer); !shared) {
      return std::string(shared.refusal == AuthLimiter::Admission::Refusal::Locked ? "locked"
                                                                                   : "throttled");
    }
    return std::string(limiter.checked(login, peer, right, now) ? "in" : "wrong");
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(attempt(i % 2 ? b : a, "k1", "192.0.2.7", false), "wrong") << i;
  }
  EXPECT_EQ(attempt(a, "k1", "192.0.2.7", true), "locked");
  EXPECT_EQ(attempt(b, "k1", "192.0.2.7", true), "locked");
  EXPECT_EQ(attempt(b, "k1", "192.0.2.8", true), "in");
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(attempt(a, "k1", "192.0.2.7", true), "in");
  // New names from one address never lock, but its refusals are throttled together: 5 spent,
  // 3 more on b, and then none on either.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(attempt(b, "x" + std::to_string(i), "192.0.2.7", false), "wrong");
  EXPECT_EQ(attempt(a, "y", "192.0.2.7", false), "throttled");
  EXPECT_EQ(attempt(b, "y", "192.0.2.7", false), "throttled");
  EXPECT_EQ(attempt(a, "y", "192.0.2.9", false), "wrong");
}

TEST_F(SharedSessions, WhileTheLedgerIsAwayEachServerLocksOnItsOwn) {
  testsupport::Door door(testsupport::Door::portOf(url_));
  PgLoginLedger ledger(door.in(url_));
  AuthLimiter limiter(5, 1min, AuthLimiter::Throttle{}, &ledger);
  const auto now = AuthLimiter::Clock::now();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(limiter.admit("k1", "192.0.2.7", now));
    ASSERT_TRUE(limiter.confirm("k1", "192.0.2.7"));
    EXPECT_FALSE(limiter.checked("k1", "192.0.2.7", false, now));
  }
  EXPECT_FALSE(limiter.admit("k1", "192.0.2.7", now));
}

}  // namespace
}  // namespace cluster
