// Which server polls which controller when several share one PostgreSQL history: two pollers
// (as two servers) on the database with-postgres.sh started, over one simulator.
#include "cluster/PgControllerLocks.h"
#include "history/HistoryStore.h"
#include "history/PostgresConnection.h"
#include "history/Recorder.h"
#include "poller/HistoryPoller.h"
#include "sim/Simulator.h"
#include "simserve/SimGateway.h"
#include "support/PostgresDoor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cluster {
namespace {

using namespace std::chrono_literals;

std::string database() {
  const char* url = std::getenv("KALDORA_TEST_POSTGRES");
  return url ? url : "";
}

// The simulator, noting which controllers' live readings were asked for.
class CountingGateway : public server::SimGateway {
 public:
  using SimGateway::SimGateway;
  void pollAsync(const std::string& login, int object, int instance, const std::string& session,
                 PollDone done) override {
    {
      std::lock_guard lock(mutex_);
      asked_.insert(login);
    }
    SimGateway::pollAsync(login, object, instance, session, std::move(done));
  }
  std::set<std::string> asked() {
    std::lock_guard lock(mutex_);
    return std::exchange(asked_, {});
  }

 private:
  std::mutex mutex_;
  std::set<std::string> asked_;
};

// One server's poller with its own history store, recorder and locks.
struct Server {
  Server(sim::Simulator& simulator, const std::vector<std::string>& logins,
         const std::string& url = database())
      : gateway(simulator),
        store(history::HistoryStore::open(url)),
        recorder(*store),
        locks(url),
        poller(gateway, logins, &recorder, 0ms) {
    poller.share(locks);
  }
  // A round, its writes committed; the controllers it read.
  std::set<std::string> round() {
    poller.pollAll();
    EXPECT_TRUE(store->flush());
    return gateway.asked();
  }

  CountingGateway gateway;
  std::unique_ptr<history::HistoryStore> store;
  history::Recorder recorder;
  PgControllerLocks locks;
  server::HistoryPoller poller;
};

class ControllerOwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (database().empty()) GTEST_SKIP() << "run under tests/history/with-postgres.sh";
  }
  // Rows of one controller whose times overlap: a reading stored by two servers.
  long long overlaps(const std::string& prefix) {
    history::PostgresConnection db(database());
    return db
        .query(
            "SELECT COUNT(*) FROM readings a JOIN readings b ON a.controller = b.controller "
            "AND a.start_ms < b.start_ms AND b.start_ms <= a.end_ms WHERE a.controller LIKE $1",
            {prefix + "%"})
        .at(0)
        .integer(0);
  }
  // The journal's entries of a controller and kind: how many, how many open.
  std::pair<long long, long long> entries(const std::string& controller, int kind) {
    history::PostgresConnection db(database());
    const auto row = db.query(
        "SELECT COUNT(*), COUNT(*) FILTER (WHERE cleared_ms IS NULL) FROM journal "
        "WHERE controller = $1 AND kind = $2",
        {controller, static_cast<long long>(kind)});
    return {row.at(0).integer(0), row.at(0).integer(1)};
  }
};

std::vector<std::string> logins(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Two servers: each controller is read by exactly one in every round, half of them by each once
// both are there, and none of its readings is stored twice; when one server stops, the other
// reads them all by its second round.
TEST_F(ControllerOwnershipTest, EachControllerIsPolledByOneServerAndTakenOverWhenItStops) {
  const auto names = logins("own-a", 12);
  sim::Simulator simulator(names);
  auto a = std::make_unique<Server>(simulator, names);
  Server b(simulator, names);
  std::set<std::string> byA;
  for (int round = 0; round < 3; ++round) {
    byA = a->round();
    const auto byB = b.round();
    std::set<std::string> both;
    for (const auto& name : byA) {
      if (byB.contains(name)) both.insert(name);
    }
    EXPECT_TRUE(both.empty()) << *both.begin() << " polled by both";
    EXPECT_EQ(byA.size() + byB.size(), names.size()) << "round " << round;
  }
  // The first took them all, alone; the second's arrival shared them out (the LwM2M server's
  // entry is a thirteenth subject, which either may hold).
  EXPECT_GE(byA.size(), names.size() / 2 - 1);
  EXPECT_LE(byA.size(), names.size() / 2 + 1);
  const auto tiles = b.poller.status();
  for (const auto& name : byA) EXPECT_FALSE(tiles.at(name).ownReads);

  a.reset();  // its connection, and so its locks, go
  std::set<std::string> taken;
  for (int round = 0; round < 2 && taken.size() < names.size(); ++round) {
    std::this_thread::sleep_for(300ms);  // the database ends the closed connection's session
    taken = b.round();
  }
  EXPECT_EQ(taken, std::set<std::string>(names.begin(), names.end()));
  EXPECT_EQ(overlaps("own-a"), 0);
}

// A server that does not poll a controller never clears its entries, even those it found
// open at its start; the server that takes it over goes on with the entry the other opened.
TEST_F(ControllerOwnershipTest, OnlyTheOwnerOpensAndClearsAControllersEntries) {
  const std::string name = "own-b0";
  sim::Simulator simulator({name});
  auto a = std::make_unique<Server>(simulator, std::vector<std::string>{name});
  simulator.controller(name).control({{"reachable", false}});
  ASSERT_EQ(a->round(), std::set<std::string>{name});
  ASSERT_EQ(entries(name, history::kUnreachableKind), std::make_pair(1LL, 1LL));

  // Started with the entry open, and the controller back: not its to clear.
  simulator.controller(name).control({{"reachable", true}});
  Server b(simulator, {name});
  for (int round = 0; round < 2; ++round) EXPECT_TRUE(b.round().empty());
  EXPECT_EQ(entries(name, history::kUnreachableKind), std::make_pair(1LL, 1LL));

  // Gone again before the owner saw it back; the owner stops, the other takes over: the entry
  // stays the one open entry until the controller answers, and then that one is cleared.
  simulator.controller(name).control({{"reachable", false}});
  a.reset();
  std::set<std::string> taken;
  for (int round = 0; round < 2 && taken.empty(); ++round) {
    std::this_thread::sleep_for(300ms);
    taken = b.round();
  }
  ASSERT_EQ(taken, std::set<std::string>{name});
  EXPECT_EQ(entries(name, history::kUnreachableKind), std::make_pair(1LL, 1LL));
  simulator.controller(name).control({{"reachable", true}});
  b.round();
  EXPECT_EQ(entries(name, history::kUnreachableKind), std::make_pair(1LL, 0LL));
}

// A server that starts while the database is away polls every controller, as one alone, and
// once it reaches the database, those it holds the locks of.
TEST_F(ControllerOwnershipTest, AServerStartedWhileTheDatabaseIsAwayPollsThemAll) {
  const auto names = logins("own-c", 3);
  sim::Simulator simulator(names);
  testsupport::Door door(testsupport::Door::portOf(database()));
  door.shut();
  Server away(simulator, names, door.in(database()));
  const std::set<std::string> all(names.begin(), names.end());
  away.poller.pollAll();
  EXPECT_EQ(away.gateway.asked(), all);

  Server other(simulator, {names[0]});
  EXPECT_EQ(other.round(), std::set<std::string>{names[0]});
  door.open();
  away.poller.pollAll();
  EXPECT_EQ(away.gateway.asked(), std::set<std::string>(names.begin() + 1, names.end()));
}

}  // namespace
}  // namespace cluster
