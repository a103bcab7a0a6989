// Parts of the server that are clearest tested directly: request texts, the lockout window,
// addresses.
#include "server/AuthLimiter.h"
#include "server/HostPort.h"
#include "server/RequestText.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(RequestText, AcceptsExactlyLoginObjectInstance) {
  struct Case {
    const char* text;
    const char* login;
    int object, instance;
  };
  const Case good[] = {
      {"k1/26244/0", "k1", 26244, 0},
      {"Котельная/26246/5", "Котельная", 26246, 5},
      {"a.b-c/26249/1", "a.b-c", 26249, 1},
  };
  for (const auto& c : good) {
    const auto parsed = parseRequestText(c.text);
    EXPECT_EQ(parsed.login, c.login);
    EXPECT_EQ(parsed.object, c.object);
    EXPECT_EQ(parsed.instance, c.instance);
  }
  for (const char* bad : {"", "k1", "k1/26244", "k1/26244/", "k1//0", "/26244/0", "k1/26244/0/",
                          "k1/+26244/0", "k1/26244/0x1", "k1/2624400000000/0", "k1/26244/0 ",
                          "k1/26242/0", "k1/26246/0", "k1/26245/1"}) {
    EXPECT_THROW(parseRequestText(bad), std::invalid_argument) << bad;
  }
}

TEST(AuthLimiter, LocksAPairForTheWindowThenStartsAfresh) {
  using namespace std::chrono_literals;
  AuthLimiter limiter(5, 30s);
  const auto t0 = AuthLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 4; ++i) limiter.refused("k1", "10.0.0.1", t0);
  EXPECT_FALSE(limiter.locked("k1", "10.0.0.1", t0));
  limiter.refused("k1", "10.0.0.1", t0);
  EXPECT_TRUE(limiter.locked("k1", "10.0.0.1", t0 + 29s));
  EXPECT_FALSE(limiter.locked("k1", "10.0.0.2", t0 + 1s));  // another peer
  EXPECT_FALSE(limiter.locked("k2", "10.0.0.1", t0 + 1s));  // another login
  EXPECT_FALSE(limiter.locked("k1", "10.0.0.1", t0 + 30s));
  // After the window one refusal does not lock again.
  limiter.refused("k1", "10.0.0.1", t0 + 31s);
  EXPECT_FALSE(limiter.locked("k1", "10.0.0.1", t0 + 31s));
}

TEST(HostPort, ParsesHostAndPort) {
  EXPECT_EQ(parseHostPort("127.0.0.1:7575").host, "127.0.0.1");
  EXPECT_EQ(parseHostPort("127.0.0.1:0").port, 0);
  EXPECT_EQ(parseHostPort("[::1]:8080").host, "::1");
  EXPECT_EQ(toString(parseHostPort("[::1]:8080")), "[::1]:8080");
  for (const char* bad : {"7575", ":7575", "host:", "host:65536", "host:12a", "[::1:80"}) {
    EXPECT_THROW(parseHostPort(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace server
