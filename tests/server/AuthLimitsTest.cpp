// The bounds on what one client address (or its /24, /64) can take of the logins and sessions,
// tested directly: never-authorized sessions, the login throttle, the password-check queue,
// the web sessions of one login.
#include "auth/AuthLimiter.h"
#include "auth/AuthVerifier.h"
#include "auth/PeerAddress.h"
#include "auth/SessionStore.h"
#include "auth/UserStore.h"
#include "auth/WebSessions.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <future>
#include <mutex>

namespace server {
namespace {

using namespace std::chrono_literals;

TEST(PeerAddress, AddressesShareAPrefixByTheir24Or64) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.254", true},
      {"10.0.0.1", "10.0.1.1", false},
      {"::ffff:10.0.0.3", "10.0.0.1", true},  // IPv4-mapped is IPv4
      {"2001:db8:0:1::1", "2001:db8:0:1:ffff::2", true},
      {"2001:db8:0:1::1", "2001:db8:0:2::1", false},
      {"fe80::1%eth0", "fe80::2", true},  // the scope is no part of it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefixOf(c.a) == prefixOf(c.b), c.same) << c.a << " " << c.b;
  }
  EXPECT_EQ(prefixOf("10.0.0.7"), "10.0.0.0/24");
  EXPECT_EQ(prefixOf("2001:db8:0:1:2:3:4:5"), "2001:db8:0:1::/64");
  EXPECT_THROW(prefixOf("not an address"), std::invalid_argument);
}

class Sessions : public testing::Test {
 protected:
  static void SetUpTestSuite() { initSodium(); }

  // A session from address, whose making evicted the sessions named.
  std::string made(SessionStore& store, const char* address,
                   const std::vector<std::string>& evicted = {}) {
    auto created = store.create(address);
    EXPECT_FALSE(created.id.empty()) << address;
    EXPECT_EQ(created.evicted, evicted) << address;
    return created.id;
  }
};

TEST_F(Sessions, NeverAuthorizedOnesAreBoundedPerAddressAndPrefixLeastRecentlyUsedFirst) {
  SessionStore store({.anonymousIdle = 1h,
                      .authorizedIdle = 1h,
                      .maxSessions = 100,
                      .anonymousPerAddress = 3,
                      .anonymousPerPrefix = 5});
  const auto a0 = made(store, "10.0.0.1");
  const auto a1 = made(store, "10.0.0.1");
  const auto a2 = made(store, "10.0.0.1");
  store.touch(a0);
  made(store, "10.0.0.1", {a1});  // the address's least recently used, not its oldest
  made(store, "10.0.0.2");
  made(store, "10.0.0.2");
  made(store, "10.0.0.2", {a2});  // the /24's least recently used, of whichever address
  // Other prefixes are counted apart; an IPv6 client's addresses share their /64.
  made(store, "10.0.1.1");
  const auto v6 = made(store, "2001:db8:0:1::1");
  for (const char* address :
       {"2001:db8:0:1::2", "2001:db8:0:1::3", "2001:db8:0:1::4", "2001:db8:0:1::5"}) {
    made(store, address);
  }
  made(store, "2001:db8:0:1:ffff::9", {v6});
  made(store, "2001:db8:0:2::1");
  EXPECT_FALSE(store.touch(a1));
  EXPECT_EQ(store.touch(a0), "");

  // An authorized session is never evicted: it no longer counts toward its address.
  store.authorize(a0, "k1");
  for (int i = 0; i < 10; ++i) store.create("10.0.0.1");
  EXPECT_EQ(store.touch(a0), "k1");
  // 10.0.0.0/24's five and a0, 10.0.1.0/24's one, the first /64's five and the second's one.
  EXPECT_EQ(store.size(), 5u + 1u + 1u + 5u + 1u);
}

TEST_F(Sessions, AtTheTotalCapTheLeastRecentlyUsedNeverAuthorizedGivesItsPlace) {
  SessionStore store({.anonymousIdle = 1h,
                      .authorizedIdle = 1h,
                      .maxSessions = 3,
                      .anonymousPerAddress = 100,
                      .anonymousPerPrefix = 100});
  const auto s0 = made(store, "10.0.0.1");
  const auto s1 = made(store, "10.1.0.1");
  const auto s2 = made(store, "10.2.0.1");
  store.touch(s0);
  const auto s3 = made(store, "10.3.0.1", {s1});
  // Only when every other session is authorized is a new one refused.
  for (const auto& id : {s0, s2, s3}) store.authorize(id, "k1");
  const auto refused = store.create("10.4.0.1");
  EXPECT_TRUE(refused.id.empty());
  EXPECT_TRUE(refused.evicted.empty());
  for (const auto& id : {s0, s2, s3}) EXPECT_EQ(store.touch(id), "k1");
  EXPECT_EQ(store.size(), 3u);
}

TEST(AuthLimiter, RefusalsAreThrottledPerAddressAndPrefixAcrossLogins) {
  using Refusal = AuthLimiter::Admission::Refusal;
  AuthLimiter limiter(
      5, 30s, {.refusalsPerAddress = 3, .refusalsPerPrefix = 4, .window = std::chrono::minutes(1)});
  const auto t0 = AuthLimiter::Clock::time_point{} + 1h;
  int names = 0;
  // A wrong password for a login name never used before: nothing locks.
  const auto refuseNew = [&](const std::string& peer) {
    const std::string login = "x" + std::to_string(names++);
    ASSERT_TRUE(limiter.admit(login, peer, t0));
    EXPECT_FALSE(limiter.checked(login, peer, false, t0));
  };
  for (int i = 0; i < 3; ++i) refuseNew("10.0.0.1");
  // A right password spends nothing.
  ASSERT_TRUE(limiter.admit("k1", "10.0.0.2", t0));
  EXPECT_TRUE(limiter.checked("k1", "10.0.0.2", true, t0));
  refuseNew("10.0.0.2");  // the /24's fourth
  struct Case {
    const char* login;
    const char* peer;
    AuthLimiter::Clock::duration after;
    Refusal refusal;
  };
  const Case cases[] = {
      {"k1", "10.0.0.1", 0s, Refusal::Throttled},  // its own budget, whatever the login
      {"y", "10.0.0.3", 0s, Refusal::Throttled},   // its /24's
      {"y", "10.0.1.1", 0s, Refusal::None},        // another /24
      // Refilled evenly: one more refusal each 20 s for the address, 15 s for its /24.
      {"z", "10.0.0.1", 19s, Refusal::Throttled},
      {"z", "10.0.0.1", 20s, Refusal::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(limiter.admit(c.login, c.peer, t0 + c.after).refusal, c.refusal)
        << c.peer << " after " << std::chrono::duration_cast<std::chrono::seconds>(c.after).count();
  }
}

TEST(AuthVerifier, AFullQueueGivesANewcomerAPlaceTakenFromWhoHoldsMost) {
  AuthVerifier verifier(1, 4, 8);
  std::mutex mutex;
  std::vector<std::string> checked;
  std::vector<std::string> displaced;
  std::promise<void> allChecked;
  const auto job = [&](const std::string& name) {
    AuthVerifier::Job j;
    j.waiting = [] { return true; };
    j.check = [&, name] {
      std::lock_guard lock(mutex);
      checked.push_back(name);
      if (checked.size() == 8) allChecked.set_value();
    };
    j.drop = [] {};
    j.displaced = [&, name] {
      std::lock_guard lock(mutex);
      displaced.push_back(name);
    };
    return j;
  };
  // The one thread waits in a check until released, so that the queue fills.
  std::promise<void> started;
  std::promise<void> release;
  AuthVerifier::Job blocker = job("blocker");
  blocker.check = [&started, released = release.get_future().share()] {
    started.set_value();
    released.wait();
  };
  ASSERT_TRUE(verifier.submit("10.9.0.1", blocker));
  started.get_future().wait();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(verifier.submit("10.1.0.1", job("a" + std::to_string(i))));
    ASSERT_TRUE(verifier.submit("10.2.0.1", job("b" + std::to_string(i))));
  }
  struct Case {
    const char* peer;
    const char* name;
    bool queued;
  };
  const Case cases[] = {
      {"10.1.0.1", "a4", false},  // its share is full
      {"10.3.0.1", "c", true},    // takes the newest place of a /24 that holds most
      {"10.1.0.1", "a5", false},  // holds as much as any other /24 but one
      {"10.1.0.2", "d", true},    // takes its neighbour's place in their /24
      {"10.3.0.2", "e", true},
  };
  for (const auto& c : cases) EXPECT_EQ(verifier.submit(c.peer, job(c.name)), c.queued) << c.name;
  EXPECT_EQ(displaced, (std::vector<std::string>{"a3", "a2", "b3"}));
  release.set_value();
  ASSERT_EQ(allChecked.get_future().wait_for(10s), std::future_status::ready);
  // The newcomers are among the first four checks: each /24 gets its turn, and within one
  // each address.
  std::lock_guard lock(mutex);
  const std::vector<std::string> first(checked.begin(), checked.begin() + 4);
  for (const char* name : {"c", "d", "e"}) {
    EXPECT_NE(std::find(first.begin(), first.end(), name), first.end()) << name;
  }
}

TEST(WebSessions, ALoginHoldsItsShareTheLeastRecentlyUsedGoes) {
  initSodium();
  WebSessions sessions(1h, 100, 2);
  const auto first = *sessions.create("k1", false);
  const auto second = *sessions.create("k1", false);
  const auto other = *sessions.create("boss", true);
  sessions.touch(first);
  const auto third = *sessions.create("k1", false);
  EXPECT_FALSE(sessions.touch(second));
  for (const auto& id : {first, third, other}) EXPECT_TRUE(sessions.touch(id));
  // An ended session frees its place.
  sessions.end(first);
  const auto fourth = *sessions.create("k1", false);
  for (const auto& id : {third, fourth}) EXPECT_TRUE(sessions.touch(id));
}

}  // namespace
}  // namespace server
