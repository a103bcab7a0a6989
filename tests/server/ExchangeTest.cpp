// SendReq and GetResp over real HTTP: reply layout, writes, access and refusals.
#include "HttpClient.h"
#include "TestServer.h"
#include "support/GatewayMode.h"

#include <gtest/gtest.h>

namespace servertest {
namespace {

// Drives a test server over HTTP and checks the text of its replies as well as their values. Most
// tests use the `Exchange` fixture, which allows reads without a login, while writes first need
// `auth` on the same client, whose session then keeps the authorization. Values are picked out of
// a reply by position through `valueAt`, and refusals by status plus a piece of the error text.
// After refused writes, the tests read the controller again to show that its starting value is
// still there.
const std::string kPrefix = std::string(16, ' ') + "\"value\": ";

// The request kinds of SendReq.
constexpr int kRead = 0;
constexpr int kWrite = 1;

class Exchange : public ::testing::Test {
 protected:
  // A new server for each test, so values written by one test are not seen by the next. It has to
  // be declared before `client`, which asks it for its port while being initialized.
  TestServer server;
  HttpClient client{server.port()};
};

TEST_F(Exchange, EveryObjectHasTheLineLayoutTheConsoleCounts) {
  struct Case {
    std::string text;
    std::size_t lines;
  };
  // The line count follows from the number of values: ten lines before the first value line, four
  // lines from one to the next and three at the end. The clock's 23 lines thus hold values at
  // indexes 10, 14 and 18: date, time and weekday.
  const Case cases[] = {
      {"/26243/0", 23}, {"/26244/0", 55}, {"/26245/0", 43}, {"/26246/1", 51},
      {"/26246/2", 51}, {"/26246/3", 51}, {"/26246/4", 51}, {"/26246/5", 51},
      {"/26247/1", 31}, {"/26248/1", 31}, {"/26249/1", 39},
  };
  for (const auto& c : cases) {
    const auto answer = client.read(kLogin1 + c.text);
    // Fatal, because a refused read has no reply text to take apart.
    ASSERT_EQ(answer.status, 200u) << c.text << " " << answer.body;
    const std::string reply = answer.result();
    const auto split = lines(reply);
    EXPECT_EQ(split.size(), c.lines) << c.text;
    for (std::size_t k = 0; 10 + 4 * k < split.size() - 3; ++k) {
      const std::string& line = split[10 + 4 * k];
      // The prefix is 25 characters long: 16 blanks and the 9 of `"value": `, including the blank
      // after the colon.
      EXPECT_EQ(line.substr(0, 25), kPrefix) << c.text << " position " << k;
      EXPECT_GT(line.size(), 25u);
      // The value is the last member of its resource, so no comma may follow it.
      EXPECT_NE(line.back(), ',') << c.text << " position " << k;
    }
    // Lines are parted by LF alone, and the reply does not end with one.
    EXPECT_EQ(reply.find('\r'), std::string::npos);
    EXPECT_NE(reply.back(), '\n');
  }
}

TEST_F(Exchange, ClockAndNamesAreInTheirConsoleForms) {
  const std::string clock = client.read(kLogin1 + "/26243/0").result();
  EXPECT_EQ(valueAt(clock, 0).size(), 12u);  // "DD.MM.YYYY" with its quotes
  EXPECT_EQ(valueAt(clock, 1).size(), 10u);  // "HH:MM:SS"
  // The weekday is a number without quotes, so it converts directly, unlike the date and time.
  const int weekday = std::stoi(valueAt(clock, 2));
  EXPECT_TRUE(weekday >= 1 && weekday <= 7);
  // "Отопление 1" as codes: capitals from U+0410 on, "1" for the blank, "3" for the digit 1.
  EXPECT_EQ(valueAt(client.read(kLogin1 + "/26246/1").result(), 9), "\"ОТОПЛЕНИЕ13\"");
}

TEST_F(Exchange, WriteIsAppliedAndReadBack) {
  ASSERT_EQ(client.auth(kLogin1, kPassword1).result(), "АВТОРИЗАЦИЯ ПРОЙДЕНА");
  struct Case {
    std::string text, body;
    int position;  // of the first written value in the read reply
    std::vector<std::string> values;
  };
  // `position` counts values from 0, whatever the resource ids are. In 26245 id 7 is also position
  // 7, but in 26246 the ids start at 1, so ids 1 to 4 of circuit 3 are read back at positions 0 to
  // 3. The outer id is "1" there too, although the instance is 3.
  const Case cases[] = {
      {"/26245/0",
       R"({"id":"0","resources":[{"id":0,"value":61},{"id":1,"value":7}]})",
       0,
       {"61", "7"}},
      {"/26245/0", R"({"id":"0","resources":[{"id":7,"value":"false"}]})", 7, {"false"}},
      {"/26246/3",
       R"({"id":"1","resources":[{"id":1,"value":52},{"id":2,"value":33},{"id":3,"value":4},{"id":4,"value":9}]})",
       0,
       {"52", "33", "4", "9"}},
      {"/26247/1",
       R"({"id":"1","resources":[{"id":1,"value":133},{"id":2,"value":23},{"id":3,"value":59},{"id":4,"value":0},{"id":5,"value":0}]})",
       0,
       {"133", "23", "59", "0", "0"}},
      {"/26249/1",
       R"({"id":"1","resources":[{"id":1,"value":193},{"id":2,"value":1},{"id":3,"value":2},{"id":4,"value":3},{"id":5,"value":4},{"id":6,"value":6},{"id":7,"value":7}]})",
       0,
       {"193", "1", "2", "3", "4", "6", "7"}},
  };
  for (const auto& c : cases) {
    const auto written = client.sendReq(kLogin1 + c.text, c.body, kWrite);
    ASSERT_EQ(written.status, 200u) << c.text << " " << written.body;
    EXPECT_NE(written.result().find("CHANGED"), std::string::npos);
    // Read back with a separate request, so the values come from the controller and not from the
    // answer to the write.
    const std::string reply = client.read(kLogin1 + c.text).result();
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(valueAt(reply, c.position + static_cast<int>(i)), c.values[i]) << c.text;
    }
  }
  // Circuit 3's write touched circuit 3 only, and the other controller not at all.
  EXPECT_EQ(valueAt(client.read(kLogin1 + "/26246/2").result(), 0), "60");
  // This is also the client's last read before GetResp, whose reply must therefore equal it.
  EXPECT_EQ(valueAt(client.read(kLogin2 + "/26245/0").result(), 0), "75");
  // GetResp gives the session's last reply.
  const auto last = client.call("TGetResponse", "GetResp", nlohmann::json::array());
  // `last` was fetched before this second read, which would itself have become the session's last
  // reply.
  EXPECT_EQ(last.result(), client.read(kLogin2 + "/26245/0").result());
}

TEST_F(Exchange, WritesNeedASessionAuthorizedForThatController) {
  // A body that is valid in itself, so the refusals below can come only from missing
  // authorization.
  const std::string body = R"({"id":"0","resources":[{"id":0,"value":50}]})";
  const auto anonymous = client.sendReq(kLogin1 + "/26245/0", body, kWrite);
  EXPECT_EQ(anonymous.status, 500u);
  EXPECT_NE(anonymous.error().find("Auth"), std::string::npos);

  // A valid login, but for the other controller: it must not open k1 for writing, and the error
  // names the login the session does hold.
  client.auth(kLogin2, kPassword2);
  const auto otherLogin = client.sendReq(kLogin1 + "/26245/0", body, kWrite);
  EXPECT_EQ(otherLogin.status, 500u);
  EXPECT_NE(otherLogin.error().find("authorized for 'k2'"), std::string::npos);

  // A refused Auth takes the session's authorization away.
  client.auth(kLogin2, "wrong");
  // Even k2's own controller is closed now, although the same session was authorized for it before
  // the failed attempt.
  EXPECT_EQ(client.sendReq(kLogin2 + "/26245/0", body, kWrite).status, 500u);
  // The refused writes carried 50, so the starting value 75 shows that neither of those sent to k1
  // was applied.
  EXPECT_EQ(valueAt(client.read(kLogin1 + "/26245/0").result(), 0), "75");
}

// The callback puts the default of a plain `DispatchConfig` back, since the test server otherwise
// allows anonymous reads.
TEST(ExchangeNoAnonymous, ReadsNeedAnAuthorizedSessionWhenAnonymousReadIsOff) {
  // Off unless asked for.
  TestServer server(
      [](server::DispatchConfig& c) { c.anonymousRead = server::DispatchConfig{}.anonymousRead; });
  HttpClient client(server.port());
  const auto refused = client.read(kLogin1 + "/26244/0");
  EXPECT_EQ(refused.status, 500u);
  EXPECT_NE(refused.error().find("Auth"), std::string::npos);
  client.auth(kLogin1, kPassword1);
  EXPECT_EQ(client.read(kLogin1 + "/26244/0").status, 200u);
  // Authorization covers one login only: the session that may now read k1 still may not read k2.
  EXPECT_EQ(client.read(kLogin2 + "/26244/0").status, 500u);
}

TEST_F(Exchange, MalformedRequestsAreRefusedWithAClearError) {
  // Logged in first, so that the write cases fail for their content and not for lack of
  // authorization.
  client.auth(kLogin1, kPassword1);
  struct Case {
    std::string text, body;
    int kind;
    std::string errorPart;
  };
  const std::string okBody = R"({"id":"0","resources":[{"id":0,"value":50}]})";
  // Each case breaks one rule: the form of the address, the object or instance, the controller's
  // name, the request kind, or the body. Among the bodies, 256 is one above the byte range, hour
  // 24 one past the last hour, and circuit 2 must carry the outer id "1", not its own number.
  const Case cases[] = {
      {"k1/26244", "", kRead, "LOGIN/OBJECT/INSTANCE"},
      {"k1/26244/0/1", "", kRead, "LOGIN/OBJECT/INSTANCE"},
      {"k1/26244/x", "", kRead, "LOGIN/OBJECT/INSTANCE"},
      {"k1/-26244/0", "", kRead, "LOGIN/OBJECT/INSTANCE"},
      {"k1/ 26244/0", "", kRead, "LOGIN/OBJECT/INSTANCE"},
      {"/26244/0", "", kRead, "LOGIN/OBJECT/INSTANCE"},
      {"k1/26250/0", "", kRead, "unknown object"},
      {"k1/26244/1", "", kRead, "only instance 0"},
      {"k1/26246/6", "", kRead, "instances 1 to 5"},
      {"k1/26247/0", "", kRead, "only instance 1"},
      {"nobody/26244/0", "", kRead, "no controller named 'nobody'"},
      {"k1/26244/0", "", 2, "request kind"},
      {"k1/26244/0", okBody, kWrite, "read-only"},
      {"k1/26245/0", "not json", kWrite, "not valid JSON"},
      {"k1/26245/0", R"({"id":"1","resources":[{"id":0,"value":50}]})", kWrite, "\"0\""},
      {"k1/26246/2", R"({"id":"2","resources":[{"id":1,"value":50}]})", kWrite, "\"1\""},
      {"k1/26245/0", R"({"id":"0","resources":[{"id":4,"value":1}]})", kWrite, "cannot be written"},
      {"k1/26245/0", R"({"id":"0","resources":[{"id":0,"value":256}]})", kWrite, "0..255"},
      {"k1/26245/0", R"({"id":"0","resources":[{"id":7,"value":true}]})", kWrite, "\"true\""},
      {"k1/26247/1", R"({"id":"1","resources":[{"id":2,"value":24}]})", kWrite, "hour"},
      {"k1/26245/0", R"({"id":"0","resources":[]})", kWrite, "non-empty"},
  };
  for (const auto& c : cases) {
    const auto answer = client.sendReq(c.text, c.body, c.kind);
    EXPECT_EQ(answer.status, 500u) << c.text << " " << c.body;
    EXPECT_NE(answer.error().find(c.errorPart), std::string::npos)
        << c.text << " " << c.body << " -> " << answer.error();
  }
  // Nothing of it reached the controller.
  EXPECT_EQ(valueAt(client.read("k1/26245/0").result(), 0), "75");
}

TEST_F(Exchange, BadCallsAreRefusedAndTheConnectionStaysUsable) {
  namespace http = boost::beast::http;
  // The body is valid JSON, but its parameters are not those of SendReq, so it counts as a failed
  // call with 500. An unknown class gives 404 and a GET gives 405.
  EXPECT_EQ(client
                .request(http::verb::post, "/datasnap/rest/TSendRequest/%22SendReq%22/",
                         "{\"_parameters\":[1,2]}")
                .status,
            500u);
  EXPECT_EQ(client.request(http::verb::post, "/datasnap/rest/TNothing/%22X%22/", "{}").status,
            404u);
  EXPECT_EQ(
      client.request(http::verb::get, "/datasnap/rest/TSendRequest/%22SendReq%22/", "").status,
      405u);
  // The unquoted method name is the same method.
  const auto unquoted = client.request(http::verb::post, "/datasnap/rest/TSendRequest/SendReq",
                                       R"({"_parameters":["k1/26244/0","",0]})");
  EXPECT_EQ(unquoted.status, 200u);
  // The same client goes on after four calls of which three were refused, which shows that a
  // refusal leaves it usable.
  EXPECT_EQ(client.read("k1/26243/0").status, 200u);
}

TEST_F(Exchange, BodiesOverOneMebibyteAreRefused) {
  namespace http = boost::beast::http;
  // One byte over the limit: 1,048,577 blanks.
  const std::string huge(1024 * 1024 + 1, ' ');
  const auto answer =
      client.request(http::verb::post, "/datasnap/rest/TSendRequest/%22SendReq%22/", huge);
  // The size has a status of its own, unlike the 500 for a malformed call.
  EXPECT_EQ(answer.status, 413u);
  EXPECT_NE(answer.error().find("1 MiB"), std::string::npos);
  // The server is still there for others.
  HttpClient other(server.port());
  EXPECT_EQ(other.read("k1/26244/0").status, 200u);
}

// Every call is a real read: it advances the session's read count and uses up a pending settings
// flag. Call it once for each read you mean to make, not again just to look at the same value.
int outputsWord2(HttpClient& client) {
  return std::stoi(valueAt(client.read(kLogin1 + "/26244/0").result(), 8));
}

TEST_F(Exchange, ClockAndSettingsFlagsAreRaisedPerSession) {
  if (testsupport::throughGateway()) {
    GTEST_SKIP() << "through the gateway the controller raises the flags, for all sessions "
                    "alike (GatewayTest covers that)";
  }
  HttpClient second(server.port());
  // Thirty reads show the clock flag twice, at reads 15 and 30, so it has to go away again in
  // between. With a count shared by both sessions, `client` would see it at its 8th read already,
  // the 15th overall.
  for (int read = 1; read <= 30; ++read) {
    const bool clockRead = read % 15 == 0;
    // Interleaved: each session counts its own reads.
    EXPECT_EQ((outputsWord2(client) & 0x80) != 0, clockRead) << "read " << read;
    EXPECT_EQ((outputsWord2(second) & 0x80) != 0, clockRead) << "read " << read;
  }
  // A third session does the writing, so both watchers learn of the change only through their own
  // reads.
  HttpClient writer(server.port());
  writer.auth(kLogin1, kPassword1);
  writer.sendReq(kLogin1 + "/26245/0", R"({"id":"0","resources":[{"id":1,"value":9}]})", kWrite);
  // Both watching sessions see the settings flag once, on their next read.
  EXPECT_TRUE(outputsWord2(client) & 0x40);
  // The first watcher's read must not have used up this session's flag.
  EXPECT_TRUE(outputsWord2(second) & 0x40);
  // Only bit 0x40 is tested from here on, so the clock flag's count does not matter.
  EXPECT_FALSE(outputsWord2(client) & 0x40);
  EXPECT_FALSE(outputsWord2(second) & 0x40);
  // The other controller was not written.
  EXPECT_FALSE(std::stoi(valueAt(client.read(kLogin2 + "/26244/0").result(), 8)) & 0x40);
}

}  // namespace
}  // namespace servertest
