// The bounds on what one client address (or its /24, /64) can take of the sessions, tested
// directly.
#include "auth/PeerAddress.h"
#include "auth/SessionStore.h"
#include "auth/UserStore.h"

#include <gtest/gtest.h>
#include <sodium.h>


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

}  // namespace
}  // namespace server
