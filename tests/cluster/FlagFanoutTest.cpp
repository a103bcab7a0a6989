// The request flags several servers share through PostgreSQL's notifications: fanouts (as
// servers) on the database with-postgres.sh started, one of them behind a door that can shut.
#include "cluster/PgFlagFanout.h"
#include "history/PostgresConnection.h"
#include "support/PostgresDoor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace cluster {
namespace {

using namespace std::chrono_literals;

std::string database() {
  const char* url = std::getenv("KALDORA_TEST_POSTGRES");
  return url ? url : "";
}

bool eventually(const std::function<bool()>& what, std::chrono::milliseconds bound = 15s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!what()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What a server's gateway was told, one line each.
class Told : public server::FlagSink {
 public:
  void raisedElsewhere(const std::string& login, int flags) override {
    add("raised " + login + " " + std::to_string(flags));
  }
  void seenElsewhere(const std::string& key, const std::string& login, int flags) override {
    add("seen " + key + " " + login + " " + std::to_string(flags));
  }
  // The lines once there are at least count of them, or those there are after a while.
  std::vector<std::string> lines(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 15s, [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  void add(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

struct Server {
  explicit Server(const std::string& url) : fanout(url, told) {}
  Told told;
  PgFlagFanout fanout;
};

class FlagFanout : public testing::Test {
 protected:
  void SetUp() override {
    url_ = database();
    ASSERT_FALSE(url_.empty()) << "run through tests/history/with-postgres.sh (ctest does)";
  }
  static void waitListening(std::initializer_list<Server*> servers) {
    for (auto* s : servers) ASSERT_TRUE(eventually([&] { return s->fanout.listening(); }));
  }
  std::string url_;
};

TEST_F(FlagFanout, WhatOneServerTellsReachesEveryOtherInOrderAndNotItself) {
  Server a(url_), b(url_), c(url_);
  waitListening({&a, &b, &c});
  // The key is the id's SHA-256 in hex, as the shared sessions keep it: never the id.
  const std::string key = a.fanout.sessionKey("abc");
  EXPECT_EQ(key, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(b.fanout.sessionKey("abc"), key);
  const std::string login = "k \"1\" ü\\";
  a.fanout.raised(login, 0x40);
  a.fanout.seen(key, "k1", 0x80);
  const std::vector<std::string> fromA = {"raised " + login + " 64", "seen " + key + " k1 128"};
  EXPECT_EQ(b.told.lines(2), fromA);
  EXPECT_EQ(c.told.lines(2), fromA);
  // A hears its own before B's, on one connection in order: had it taken them, they came first.
  b.fanout.raised("k2", 0x80);
  EXPECT_EQ(a.told.lines(1), std::vector<std::string>{"raised k2 128"});
  EXPECT_EQ(c.told.lines(3).back(), "raised k2 128");
}

TEST_F(FlagFanout, APayloadNotOfOursIsIgnoredAndListeningGoesOn) {
  const std::string other = "0123456789abcdef";
  const std::string key(64, 'e');
  const std::string bad[] = {
      "",
      "not json",
      "[1,2]",
      R"({"raised":64,"login":"k1"})",                                            // no sender
      R"({"from":"0123456789ABCDEF","raised":64,"login":"k1"})",                  // not our hex
      R"({"from":"0123","raised":64,"login":"k1"})",                              // short
      R"({"from":"0123456789abcdef","raised":0,"login":"k1"})",                   // no flag
      R"({"from":"0123456789abcdef","raised":65536,"login":"k1"})",               // too wide
      R"({"from":"0123456789abcdef","raised":"64","login":"k1"})",                // a text
      R"({"from":"0123456789abcdef","raised":1.5,"login":"k1"})",                 // a fraction
      R"({"from":"0123456789abcdef","raised":64,"login":""})",                    // no login
      R"({"from":"0123456789abcdef","raised":64,"login":7})",                     // not a text
      R"({"from":"0123456789abcdef","raised":64,"login":"k1","x":1})",            // one more
      R"({"from":"0123456789abcdef","raised":64,"seen":64,"login":"k1"})",        // both
      R"({"from":"0123456789abcdef","seen":64,"login":"k1"})",                    // no key
      R"({"from":"0123456789abcdef","seen":64,"session":"abc","login":"k1"})",    // short key
      R"({"from":"0123456789abcdef","raised":64,"session":"abc","login":"k1"})",  // key too
  };
  for (const auto& payload : bad) {
    std::string why;
    EXPECT_FALSE(parseFlagNotice(payload, why)) << payload;
    EXPECT_FALSE(why.empty()) << payload;
  }
  // What one server writes, another reads back as it was.
  for (const FlagNotice& notice :
       {FlagNotice{other, false, 0x40, "", "k1"}, FlagNotice{other, true, 0xC0, key, "k\"2"}}) {
    std::string why;
    const auto read = parseFlagNotice(payloadOf(notice), why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(std::tie(read->from, read->seen, read->flags, read->sessionKey, read->login),
              std::tie(notice.from, notice.seen, notice.flags, notice.sessionKey, notice.login));
  }

  Server b(url_);
  waitListening({&b});
  history::PostgresConnection db(url_);
  for (const auto& payload : bad) {
    db.query("SELECT pg_notify($1, $2)", {std::string(PgFlagFanout::kChannel), payload});
  }
  db.query("SELECT pg_notify($1, $2)",
           {std::string(PgFlagFanout::kChannel), payloadOf({other, true, 0x80, key, "k1"})});
  EXPECT_EQ(b.told.lines(1), std::vector<std::string>{"seen " + key + " k1 128"});
  EXPECT_TRUE(b.fanout.listening());
}

TEST_F(FlagFanout, ListeningAndSendingResumeWhenTheDatabaseIsBack) {
  testsupport::Door door(testsupport::Door::portOf(url_));
  door.open();
  Server away(door.in(url_)), other(url_);
  waitListening({&away, &other});
  door.shut();
  ASSERT_TRUE(eventually([&] { return !away.fanout.listening(); }));
  std::this_thread::sleep_for(1s);  // a few tries in vain
  door.open();
  waitListening({&away});
  other.fanout.raised("k1", 0x40);
  EXPECT_EQ(away.told.lines(1), std::vector<std::string>{"raised k1 64"});
  // The sender is back too, once its pause after the failure is over.
  ASSERT_TRUE(eventually([&] {
    away.fanout.raised("k2", 0x80);
    const auto lines = other.told.lines(0);
    return !lines.empty() && lines.back() == "raised k2 128";
  }));
}

}  // namespace
}  // namespace cluster
