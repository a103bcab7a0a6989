// A hostile client against a real kaldora-dispatchd on loopback: each attack must fail.
#include "HttpClient.h"
#include "TestServer.h"
#include "auth/UserStore.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

namespace servertest {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

const std::string kAccepted = "АВТОРИЗАЦИЯ ПРОЙДЕНА";
const std::string kBusy = "АВТОРИЗАЦИЯ НЕ ПРОЙДЕНА: СЕРВЕР ПЕРЕГРУЖЕН, ПОВТОРИТЕ ПОЗЖЕ";

// A connection that sends raw bytes and reads one answer when asked, so that several requests
// can be in the server at once.
class RawClient {
 public:
  explicit RawClient(unsigned short port, const std::string& localAddress = "127.0.0.1") {
    socket_.open(tcp::v4());
    socket_.bind({net::ip::make_address(localAddress), 0});
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
    socket_.set_option(tcp::no_delay(true));
  }

  void send(const std::string& bytes) {
    beast::error_code ec;
    net::write(socket_, net::buffer(bytes), ec);  // a refusal may cut the upload short
  }

  // The next answer; status 0 when the server closed the connection instead.
  Answer receive() {
    http::response_parser<http::string_body> parser;
    parser.skip(head_);
    beast::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return {};
    const auto& res = parser.get();
    Answer answer;
    answer.status = res.result_int();
    answer.body = res.body();
    answer.pragma = std::string(res[http::field::pragma]);
    return answer;
  }

  void expectHead(bool head) { head_ = head; }
  void close() { socket_.close(); }

 private:
  net::io_context ioc_;
  tcp::socket socket_{ioc_};
  beast::flat_buffer buffer_;
  bool head_ = false;
};

std::string post(const std::string& target, const std::string& body,
                 const std::string& extraHeaders = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string authRequest(const std::string& login, const std::string& password) {
  return post("/datasnap/rest/TClass1/%22Auth%22/",
              nlohmann::json{{"_parameters", {login, password, 0}}}.dump());
}

std::vector<nlohmann::json> auditEntries(const TestServer& server) {
  std::istringstream in(server.auditText());
  std::vector<nlohmann::json> entries;
  for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
  return entries;
}

long countOutcome(const std::vector<nlohmann::json>& entries, const std::string& outcome) {
  return std::count_if(entries.begin(), entries.end(),
                       [&](const nlohmann::json& e) { return e["outcome"] == outcome; });
}

// --- Logins: lockout under concurrency, the check queue, timing ------------------------------

TEST(LoginAttack, ConcurrentGuessesCannotPassTheLockout) {
  TestServer server([](server::DispatchConfig& c) { c.lockoutWindow = std::chrono::minutes(5); });
  // Twenty wrong passwords at once on separate connections, then the right one.
  std::vector<std::unique_ptr<RawClient>> guesses;
  for (int i = 0; i < 20; ++i) {
    guesses.push_back(std::make_unique<RawClient>(server.port()));
    guesses.back()->send(authRequest(kLogin1, "wrong-" + std::to_string(i)));
  }
  RawClient right(server.port());
  right.send(authRequest(kLogin1, kPassword1));
  for (auto& guess : guesses) EXPECT_NE(guess->receive().result(), kAccepted);
  EXPECT_NE(right.receive().result(), kAccepted);
  // Five were checked at most; the rest were refused unchecked.
  const auto entries = auditEntries(server);
  EXPECT_LE(countOutcome(entries, "refused"), 5);
  EXPECT_GE(countOutcome(entries, "locked"), 16);
  // Still locked for this peer; another peer is not.
  EXPECT_NE(HttpClient(server.port()).auth(kLogin1, kPassword1).result(), kAccepted);
  EXPECT_EQ(HttpClient(server.port(), "127.0.0.2").auth(kLogin1, kPassword1).result(), kAccepted);
}

TEST(LoginAttack, AFloodOfLoginsIsBoundedAndAnotherPeerStillLogsIn) {
  TestServer server([](server::DispatchConfig& c) {
    c.authQueuePerPeer = 4;
    c.authQueueTotal = 16;
    c.auditRefusalsPerMinute = 1000;  // every busy refusal on a line of its own, to count them
  });
  // 40 logins of unknown names (no lockout applies) from one peer, all at once, and one of
  // them with a 1 MiB password.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 40; ++i) {
    flood.push_back(std::make_unique<RawClient>(server.port()));
    flood.back()->send(
        authRequest("x" + std::to_string(i), i == 0 ? std::string(1000 * 1000, 'p') : "guess"));
  }
  // Another peer's login gets its turn ahead of the flood's queue.
  HttpClient desk(server.port(), "127.0.0.2");
  EXPECT_EQ(desk.auth(kLogin1, kPassword1).result(), kAccepted);
  int busy = 0;
  for (auto& client : flood) {
    const auto answer = client->receive();
    EXPECT_EQ(answer.status, 200u);
    EXPECT_NE(answer.result(), kAccepted);
    busy += answer.result() == kBusy;
  }
  // At most 4 queued and the checks under way; the others were answered at once.
  EXPECT_GE(busy, 30);
  const auto entries = auditEntries(server);
  EXPECT_EQ(countOutcome(entries, "busy"), busy);
  // A busy refusal does not count toward the lockout: the flood's peer can still log in.
  EXPECT_EQ(HttpClient(server.port()).auth(kLogin1, kPassword1).result(), kAccepted);
}

TEST(LoginAttack, FloodingAddressesCannotStarveALoginFromAnother) {
  TestServer server([](server::DispatchConfig& c) {
    c.authThreads = 1;
    c.authQueuePerPeer = 3;
    c.authQueueTotal = 6;
  });
  // Wrong passwords for new names from three addresses, more than the queue holds.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (const char* address : {"127.1.0.1", "127.2.0.1", "127.3.0.1"}) {
    for (int i = 0; i < 4; ++i) {
      flood.push_back(std::make_unique<RawClient>(server.port(), address));
      flood.back()->send(authRequest("x" + std::to_string(flood.size()), "guess"));
    }
  }
  // Well inside the first check: the flood is queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  RawClient desk(server.port(), "127.5.0.1");
  desk.send(authRequest(kLogin1, kPassword1));
  EXPECT_EQ(desk.receive().result(), kAccepted);
  for (auto& client : flood) EXPECT_NE(client->receive().result(), kAccepted);
}

TEST(LoginAttack, RefusalsAreThrottledPerAddressAndPrefixAcrossLogins) {
  TestServer server([](server::DispatchConfig& c) {
    c.loginRefusalsPerAddress = 3;
    c.loginRefusalsPerPrefix = 5;
  });
  const std::string kRefused = "АВТОРИЗАЦИЯ НЕ ПРОЙДЕНА";
  struct Case {
    const char* address;
    std::string login, password, answer;
  };
  const Case cases[] = {
      {"127.0.0.1", "x1", "guess", kRefused},  // new names: no lockout applies
      {"127.0.0.1", "x2", "guess", kRefused},        {"127.0.0.1", "x3", "guess", kRefused},
      {"127.0.0.1", kLogin1, kPassword1, kBusy},  // the address's budget, whatever the login
      {"127.0.0.2", "x4", "guess", kRefused},        {"127.0.0.2", "x5", "guess", kRefused},
      {"127.0.0.3", kLogin1, kPassword1, kBusy},  // its /24's
      {"127.1.0.1", kLogin1, kPassword1, kAccepted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpClient(server.port(), c.address).auth(c.login, c.password).result(), c.answer)
        << c.address << " " << c.login;
  }
  EXPECT_EQ(countOutcome(auditEntries(server), "throttled"), 2);
}

TEST(LoginAttack, QueuedChecksOfClientsThatLeftAreDroppedUnchecked) {
  TestServer server([](server::DispatchConfig& c) { c.authThreads = 1; });
  std::vector<std::unique_ptr<RawClient>> leaving;
  for (int i = 0; i < 6; ++i) {
    leaving.push_back(std::make_unique<RawClient>(server.port()));
    leaving.back()->send(authRequest("x" + std::to_string(i), "guess"));
  }
  usleep(20000);
  for (auto& client : leaving) client->close();
  // The queue behind the check under way is dropped, not checked: this login, queued behind
  // it from the same peer, is answered once they are gone.
  EXPECT_EQ(HttpClient(server.port()).auth(kLogin1, kPassword1).result(), kAccepted);
  EXPECT_GE(countOutcome(auditEntries(server), "gone"), 3);
}

TEST(LoginAttack, AnUnknownLoginIsCheckedLikeAKnownOne) {
  // One check thread and room for one more queued: if unknown logins were answered without a
  // check, none would find the queue full.
  TestServer server([](server::DispatchConfig& c) {
    c.authThreads = 1;
    c.authQueuePerPeer = 1;
  });
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    clients.back()->send(authRequest("nobody" + std::to_string(i), "guess"));
  }
  int busy = 0;
  for (auto& client : clients) {
    const std::string text = client->receive().result();
    EXPECT_NE(text, kAccepted);
    busy += text == kBusy;
  }
  EXPECT_GE(busy, 1);
  EXPECT_LE(busy, 4);
}

// --- Sessions --------------------------------------------------------------------------------

TEST(SessionAttack, SessionsAreCappedAndThoseThereGoOn) {
  TestServer server([](server::DispatchConfig& c) { c.maxSessions = 3; });
  HttpClient operatorDesk(server.port());
  ASSERT_EQ(operatorDesk.auth(kLogin1, kPassword1).result(), kAccepted);
  HttpClient secondDesk(server.port());
  ASSERT_EQ(secondDesk.auth(kLogin2, kPassword2).result(), kAccepted);
  // At the cap a session never authorized gives its place to a new one, to a login too.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(HttpClient(server.port()).read("k1/26244/0").status, 200u);
  HttpClient thirdDesk(server.port());
  ASSERT_EQ(thirdDesk.auth(kLogin1, kPassword1).result(), kAccepted);
  // Every session authorized: a new anonymous caller gets a clear 503, a new login a busy
  // refusal text.
  const auto refused = HttpClient(server.port()).read("k1/26244/0");
  EXPECT_EQ(refused.status, 503u);
  EXPECT_NE(refused.body.find("busy"), std::string::npos);
  EXPECT_EQ(HttpClient(server.port()).auth(kLogin2, kPassword2).result(), kBusy);
  // Sessions already there go on.
  EXPECT_EQ(operatorDesk.read("k1/26244/0").status, 200u);
  EXPECT_EQ(operatorDesk.sendReq("k1/26245/0", R"({"id":"0","resources":[{"id":0,"value":60}]})", 1)
                .status,
            200u);
}

TEST(SessionAttack, OneAddressCannotFillTheSessions) {
  TestServer server([](server::DispatchConfig& c) {
    c.maxSessions = 40;
    c.anonymousPerAddress = 4;
    c.anonymousPerPrefix = 8;
  });
  HttpClient operatorDesk(server.port(), "127.0.0.5");
  ASSERT_EQ(operatorDesk.auth(kLogin1, kPassword1).result(), kAccepted);
  // Calls without a session from two addresses of one /24, each making a session.
  for (int i = 0; i < 60; ++i) {
    HttpClient flood(server.port(), i % 2 ? "127.0.0.5" : "127.0.0.6");
    ASSERT_EQ(flood.call("TGetResponse", "GetResp", nlohmann::json::array()).status, 200u) << i;
  }
  // A console from another /24 reads and logs in; the authorized session of a flooding
  // address was never taken.
  HttpClient desk(server.port(), "127.0.1.9");
  EXPECT_EQ(desk.read("k1/26244/0").status, 200u);
  EXPECT_EQ(desk.auth(kLogin2, kPassword2).result(), kAccepted);
  EXPECT_EQ(operatorDesk.sendReq("k1/26245/0", R"({"id":"0","resources":[{"id":0,"value":60}]})", 1)
                .status,
            200u);
  // The /24 kept its eight; each of the others ended as an expired one does.
  EXPECT_EQ(countOutcome(auditEntries(server), "evicted"), 60 - 8);
}

TEST(SessionAttack, AnonymousSessionsAreSweptAuthorizedOnesKept) {
  TestServer server(
      [](server::DispatchConfig& c) { c.anonymousIdle = std::chrono::milliseconds(200); });
  HttpClient operatorDesk(server.port());
  ASSERT_EQ(operatorDesk.auth(kLogin1, kPassword1).result(), kAccepted);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(HttpClient(server.port()).read("k1/26244/0").status, 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the sweep runs each second
  EXPECT_GE(countOutcome(auditEntries(server), "expired"), 9);
  // The authorized session outlived the anonymous idle time.
  EXPECT_EQ(operatorDesk.sendReq("k1/26245/0", R"({"id":"0","resources":[{"id":0,"value":60}]})", 1)
                .status,
            200u);
}

TEST(SessionAttack, AnAnonymousSessionKeepsNoReply) {
  TestServer server;
  HttpClient anonymous(server.port());
  ASSERT_EQ(anonymous.read("k1/26244/0").status, 200u);
  EXPECT_EQ(anonymous.call("TGetResponse", "GetResp", nlohmann::json::array()).result(), "");
  HttpClient authorized(server.port());
  authorized.auth(kLogin1, kPassword1);
  const std::string reply = authorized.read("k1/26244/0").result();
  EXPECT_EQ(authorized.call("TGetResponse", "GetResp", nlohmann::json::array()).result(), reply);
}

// --- HTTP and connections --------------------------------------------------------------------

TEST(HttpAttack, AnEndlessChunkLineIsRefusedNotBuffered) {
  TestServer server;
  for (const std::string& tail : {"1;" + std::string(4 << 20, 'e'),  // chunk extension
                                  "0\r\nX-Trailer: " + std::string(4 << 20, 't')}) {  // trailer
    RawClient client(server.port());
    client.send(
        "POST /datasnap/rest/TGetResponse/GetResp HTTP/1.1\r\nHost: x\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" +
        tail);
    const auto answer = client.receive();
    EXPECT_TRUE(answer.status == 400u || answer.status == 431u) << answer.status;
  }
  // A large ordinary body still arrives whole through the capped buffer.
  HttpClient client(server.port());
  const auto big = client.call("TSendRequest", "SendReq", {std::string(900 * 1024, 'r'), "", 0});
  EXPECT_EQ(big.status, 500u);
  EXPECT_NE(big.error().find("request text must be"), std::string::npos);
}

// A body framed by a transfer coding the server does not read would be taken for the next
// request (request smuggling): refused, the connection closed, the body never answered.
TEST(HttpAttack, ATransferEncodingOtherThanChunkedIsRefusedAndItsBodyNeverAnswered) {
  TestServer server;
  const std::string smuggled =
      "GET /datasnap/rest/TGetResponse/GetResp HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunk = "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    unsigned status;
  };
  const std::string target = "POST /datasnap/rest/TGetResponse/GetResp HTTP/1.1\r\nHost: x\r\n";
  const Case cases[] = {
      {"chunked", target + "Transfer-Encoding: chunked\r\n", chunk, 200},
      {"identity", target + "Transfer-Encoding: identity\r\n", smuggled, 400},
      {"chunked, identity", target + "Transfer-Encoding: chunked, identity\r\n", smuggled, 400},
      {"chunked then identity",
       target + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", smuggled, 400},
      {"identity with a length",
       target + "Transfer-Encoding: identity\r\nContent-Length: " +
           std::to_string(smuggled.size()) + "\r\n",
       smuggled, 400},
      {"gzip, chunked", target + "Transfer-Encoding: gzip, chunked\r\n", chunk + smuggled, 501},
      {"chunked in HTTP/1.0",
       "POST /datasnap/rest/TGetResponse/GetResp HTTP/1.0\r\nTransfer-Encoding: chunked\r\n",
       chunk + smuggled, 400},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    client.send(c.head + "\r\n" + c.body);
    EXPECT_EQ(client.receive().status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(client.receive().status, 0u) << c.name << ": answered twice";
    }
  }
}

TEST(HttpAttack, OnePeerCannotTakeEveryConnection) {
  TestServer server([](server::DispatchConfig& c) { c.limits.maxConnectionsPerPeer = 3; });
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<HttpClient>(server.port()));
    EXPECT_EQ(held.back()->read("k1/26244/0").status, 200u);
  }
  RawClient fourth(server.port());
  fourth.send(post("/datasnap/rest/TGetResponse/GetResp", ""));
  EXPECT_EQ(fourth.receive().status, 0u);  // closed at once
  EXPECT_EQ(HttpClient(server.port(), "127.0.0.2").read("k1/26244/0").status, 200u);
  held.pop_back();  // a freed slot is usable again
  for (int i = 0; i < 100; ++i) {
    RawClient again(server.port());
    again.send(post("/datasnap/rest/TGetResponse/GetResp", ""));
    if (again.receive().status == 200u) return;
    usleep(20000);
  }
  ADD_FAILURE() << "the freed connection slot was never reused";
}

// Silent connections from many addresses and networks fill the server: each new one takes the
// place of the oldest silent one, a console from elsewhere still gets in, and a console that
// has logged in keeps its connection.
TEST(HttpAttack, SilentConnectionsFromManyAddressesLeaveRoomForConsoles) {
  TestServer server([](server::DispatchConfig& c) {
    c.limits.maxConnections = 8;
    c.limits.firstRequestTimeout = std::chrono::seconds(60);  // only room-making frees them here
  });
  HttpClient loggedIn(server.port(), "127.0.0.1");
  ASSERT_EQ(loggedIn.auth(kLogin1, kPassword1).result(), kAccepted);
  ASSERT_EQ(loggedIn.read("k1/26244/0").status, 200u);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<RawClient>(
        server.port(), "127.0." + std::to_string(1 + i / 4) + "." + std::to_string(1 + i % 4)));
  }
  HttpClient console(server.port(), "127.0.200.1");
  EXPECT_EQ(console.read("k1/26244/0").status, 200u);
  // On the same connection, which was never closed to make room.
  EXPECT_EQ(loggedIn.read("k1/26244/0").status, 200u);
  // The oldest silent ones made room for the later ones.
  EXPECT_EQ(silent.front()->receive().status, 0u);
}

// --- What is echoed and logged ---------------------------------------------------------------

TEST(AuditAttack, HugeFieldsAreCutInAnswersAndInTheLog) {
  TestServer server;
  HttpClient client(server.port());
  const std::string huge(400 * 1000, 'L');
  EXPECT_EQ(client.auth(huge, "pw").result(), "АВТОРИЗАЦИЯ НЕ ПРОЙДЕНА");
  const auto request = client.sendReq(huge + "/26244/0", huge, 1);
  EXPECT_EQ(request.status, 500u);
  EXPECT_LT(request.body.size(), 2000u);
  // A NUL does not cut the text, and a huge kind is shown as sent.
  const auto nul = client.read(std::string("ab\0cd", 5) + "/26244/0");
  EXPECT_NE(nul.error().find("'ab\\x00cd'"), std::string::npos) << nul.error();
  const auto kind = client.call("TSendRequest", "SendReq",
                                {"k1/26244/0", "", std::numeric_limits<std::uint64_t>::max()});
  EXPECT_NE(kind.error().find("got 18446744073709551615"), std::string::npos) << kind.error();

  // Characters that take the most room in a line: four bytes each, escaped, quoted.
  std::string fire;
  for (int i = 0; i < 300; ++i) fire += "\xF0\x9F\x94\xA5";
  for (const auto& wide : {std::string(300, '\x01'), std::string(300, '"'), fire}) {
    client.auth(wide, "pw");
    client.sendReq(wide + "/26245/0", wide, 1);
  }

  const std::string audit = server.auditText();
  std::istringstream in(audit);
  for (std::string line; std::getline(in, line);) {
    EXPECT_LT(line.size(), 1500u);
    if (line.find("LLLL") != std::string::npos) {
      EXPECT_NE(line.find("…[cut]"), std::string::npos);
    }
  }
  EXPECT_NE(audit.find("18446744073709551615"), std::string::npos);
}

std::vector<nlohmann::json> entriesOf(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::vector<nlohmann::json> entries;
  for (std::string line; std::getline(in, line);) {
    // A line the writer is still writing is left for the next look.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

// Per address: lines of refused calls and sessions made, and the summaries of the rest.
struct Rationed {
  long lines = 0;
  long summarized = 0;  // the summaries' counts
  long summaries = 0;
};

std::map<std::string, Rationed> rationed(const std::vector<nlohmann::json>& entries) {
  std::map<std::string, Rationed> by;
  for (const auto& e : entries) {
    const std::string peer = e["peer"];
    auto& address = by[peer.substr(0, peer.rfind(':'))];
    if (e["method"] == "summary") {
      address.summarized += e["count"].get<long>();
      ++address.summaries;
    } else if (e["outcome"] != "authorized" && e["outcome"] != "ok") {
      ++address.lines;
    }
  }
  return by;
}

TEST(AuditAttack, RefusedCallsOfOneAddressGetABudgetOfLinesAndASummary) {
  const auto elsewhere = testsupport::freshScratchFolder("kaldora-audit-summary");
  constexpr int kFlood = 200;
  constexpr long kBudget = 5;
  // Each call refused without a session: a session made and the refusal, two entries; the
  // console below makes one more session.
  constexpr long kFlooded = 2 * kFlood + 1;
  constexpr long kWebFlood = 20;
  // The summary is written when the minute ends with no further call, and when the server
  // stops before that.
  const struct Case {
    const char* what;
    std::chrono::milliseconds minute;
  } cases[] = {{"minute-ends", 300ms}, {"server-stops", std::chrono::minutes(10)}};
  for (const auto& c : cases) {
    const auto log = elsewhere / (std::string(c.what) + ".log");
    {
      TestServer server([&](server::DispatchConfig& config) {
        config.auditLog = log;
        config.auditRefusalsPerMinute = kBudget;
        config.auditSummaryPeriod = c.minute;
      });
      HttpClient flood(server.port());
      for (int i = 0; i < kFlood; ++i) {
        flood.session.clear();
        ASSERT_EQ(flood.sendReq("k1/26245/0", R"({"id":"0","resources":[]})", 1).status, 500u);
      }
      HttpClient web(server.port(), "127.0.0.3");
      web.contentType = "application/x-www-form-urlencoded";
      for (int i = 0; i < kWebFlood; ++i) {
        ASSERT_EQ(web.request(http::verb::post, "/api/login", "login=k1&password=x").status, 403u);
      }
      HttpClient other(server.port(), "127.0.0.2");
      other.sendReq("k1/26245/0", "{}", 1);
      // An operator at the flooded address: the login and the write have lines of their own.
      HttpClient console(server.port());
      ASSERT_EQ(console.auth(kLogin1, kPassword1).result(), kAccepted);
      ASSERT_EQ(console.sendReq("k1/26245/0", R"({"id":"0","resources":[{"id":0,"value":61}]})", 1)
                    .status,
                200u);
      if (c.minute < std::chrono::minutes(1)) {
        // No flush: the log's own writer must wake for the minute's end.
        for (int i = 0; i < 100 && rationed(entriesOf(log))["127.0.0.1"].summaries == 0; ++i) {
          std::this_thread::sleep_for(50ms);
        }
        EXPECT_GT(rationed(entriesOf(log))["127.0.0.1"].summaries, 0) << c.what;
      }
    }
    const auto entries = entriesOf(log);
    auto by = rationed(entries);
    // Every refused call is in the log: on a line of its own or counted in a summary.
    EXPECT_EQ(by["127.0.0.1"].lines + by["127.0.0.1"].summarized, kFlooded) << c.what;
    EXPECT_EQ(by["127.0.0.3"].lines + by["127.0.0.3"].summarized, kWebFlood) << c.what;
    EXPECT_EQ(by["127.0.0.2"].lines, 2) << c.what;  // within its budget: no summary
    EXPECT_EQ(by["127.0.0.2"].summaries, 0) << c.what;
    if (c.minute >= std::chrono::minutes(1)) {
      EXPECT_EQ(by["127.0.0.1"].lines, kBudget) << c.what;
      EXPECT_EQ(by["127.0.0.1"].summaries, 1) << c.what;
    }
    EXPECT_EQ(countOutcome(entries, "authorized"), 1) << c.what;
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const auto& e) {
                              return e.contains("kind") && e["kind"] == 1 && e["outcome"] == "ok";
                            }),
              1)
        << c.what;
  }
}

TEST(AuditAttack, TheLogIsOwnerOnlyAndNamesSessionsByFingerprintOnly) {
  TestServer server;
  HttpClient client(server.port());
  ASSERT_EQ(client.auth(kLogin1, kPassword1).result(), kAccepted);
  ASSERT_EQ(
      client.sendReq("k1/26245/0", R"({"id":"0","resources":[{"id":0,"value":61}]})", 1).status,
      200u);
  client.read("k1/26244/0");
  struct stat info {};
  ASSERT_EQ(stat((server.dir / "audit.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(client.session.data()),
                     client.session.size());
  char hex[9];
  sodium_bin2hex(hex, sizeof hex, digest, 4);
  const auto entries = auditEntries(server);
  EXPECT_EQ(server.auditText().find(client.session), std::string::npos);
  // Session made, login, write; the read is not logged without --audit-reads.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["outcome"], "created");
  EXPECT_EQ(entries[1]["outcome"], "authorized");
  EXPECT_EQ(entries[2]["kind"], 1);
  for (const auto& e : entries) EXPECT_EQ(e["session"], hex);
}

TEST(AuditAttack, AWriteThatCannotBeLoggedIsNotCarriedOutAReadGoesOn) {
  TestServer server([](server::DispatchConfig& c) {
    c.auditLog = "/dev/full";  // every write to it fails: disk full
    c.auditReads = true;
  });
  HttpClient client(server.port());
  // The log may fail on the session's first entry, before the login: then the login itself
  // cannot be logged and is refused as busy, and the write below is refused unauthorized.
  const std::string login = client.auth(kLogin1, kPassword1).result();
  const bool authorized = login == kAccepted;
  if (!authorized) {
    EXPECT_EQ(login, kBusy);
  }
  const std::string write = R"({"id":"0","resources":[{"id":0,"value":62}]})";
  Answer refused;
  for (int i = 0; i < 100 && refused.status != 500u; ++i) {
    usleep(20000);
    refused = client.sendReq("k1/26245/0", write, 1);
  }
  ASSERT_EQ(refused.status, 500u);
  if (authorized) {
    EXPECT_NE(refused.error().find("not carried out"), std::string::npos) << refused.error();
  }
  EXPECT_EQ(client.read("k1/26244/0").status, 200u);
  // The refused write did not reach the controller.
  const auto value = valueAt(client.read("k1/26245/0").result(), 0);
  client.sendReq("k1/26245/0", R"({"id":"0","resources":[{"id":0,"value":63}]})", 1);
  EXPECT_EQ(valueAt(client.read("k1/26245/0").result(), 0), value);
}

// --- The users file --------------------------------------------------------------------------

TEST(UsersFileAttack, UnsafeOrAmbiguousFilesAreRefusedNamingTheLine) {
  const auto dir = testsupport::freshScratchFolder("kaldora-users-attack");
  const std::string hash =
      "$argon2id$v=19$m=65536,t=2,p=1$hXqfaPUvzSz0xWzZ7QkgGA$"
      "Ic2bTxdtitQGMsk36dnpNHb/p1ipxfZRvcCQDfuz2GA";
  struct Case {
    const char* name;
    std::string text;
    unsigned mode;
    const char* error;  // nullptr: loads
  };
  const Case cases[] = {
      {"good", "# site\nk1 " + hash + "\n\nk2 " + hash + "\n", 0600, nullptr},
      {"comments only", "# nobody yet\n", 0600, nullptr},
      {"world-writable", "k1 " + hash + "\n", 0666, "writable by others"},
      {"duplicate", "k1 " + hash + "\nk2 " + hash + "\nk1 " + hash + "\n", 0600,
       "line 3: login 'k1' is given twice"},
      {"truncated hash", "k1 " + hash.substr(0, 40) + "\n", 0600, "line 1: expected LOGIN"},
      {"argon2i hash", "k1 $argon2i$" + hash.substr(10) + "\n", 0600, "line 1: expected LOGIN"},
      {"extra field", "k1 " + hash + " x\n", 0600, "line 1: expected LOGIN"},
      // A step in the LwM2M server's paths, not a name.
      {"login ..", "k1 " + hash + "\n.. " + hash + "\n", 0600, "line 2: login must not be . or .."},
      {"login .", ". " + hash + "\n", 0600, "line 1: login must not be . or .."},
  };
  for (const auto& c : cases) {
    const auto file = dir / "users";
    std::filesystem::remove(file);
    std::ofstream(file) << c.text;
    chmod(file.c_str(), c.mode);
    if (!c.error) {
      EXPECT_NO_THROW(server::UserStore::load(file)) << c.name;
      continue;
    }
    try {
      server::UserStore::load(file);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
  EXPECT_THROW(server::UserStore::load(dir), std::runtime_error);  // a directory
  for (const char* login : {".", ".."}) {
    EXPECT_THROW(server::addUser(dir / "users", login, "pw"), std::invalid_argument) << login;
  }
  std::filesystem::remove_all(dir);
}

TEST(UsersFileAttack, UserAddNeverWritesThroughAPlantedLink) {
  const auto dir = testsupport::freshScratchFolder("kaldora-user-add-attack");
  const auto victim = dir / "victim";
  std::ofstream(victim) << "precious\n";
  std::filesystem::create_symlink(victim, dir / "users.new");
  EXPECT_THROW(server::addUser(dir / "users", "k1", "pw"), std::runtime_error);
  std::stringstream text;
  text << std::ifstream(victim).rdbuf();
  EXPECT_EQ(text.str(), "precious\n");
  std::filesystem::remove(dir / "users.new");
  server::addUser(dir / "users", "k1", "pw");
  EXPECT_THROW(server::addUser(dir / "users", "k1", "pw2"), std::invalid_argument);
  EXPECT_THROW(server::addUser(dir / "users", "k2", std::string(2000, 'p')), std::invalid_argument);
  EXPECT_EQ(std::filesystem::status(dir / "users").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(dir);
}

TEST(UsersFile, UserAddKeepsTheOwnerGroupAndGroupBitsOfTheFileItReplaces) {
  const auto dir = testsupport::freshScratchFolder("kaldora-user-add-owner");
  const auto users = dir / "users";
  server::addUser(users, "k1", "pw");
  // Another owner and group, as the package's kaldora:kaldora are to root: any as root,
  // else a group of ours that is not our own.
  const bool root = geteuid() == 0;
  uid_t owner = geteuid();
  gid_t group = 0;
  if (root) {
    owner = 4242;
    group = 4243;
  } else {
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    getgroups(static_cast<int>(groups.size()), groups.data());
    const auto other =
        std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != getegid(); });
    if (other == groups.end()) GTEST_SKIP() << "needs a second group of the user";
    group = *other;
  }
  ASSERT_EQ(chown(users.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(users.c_str(), 0640), 0);
  server::addUser(users, "k2", "pw");
  struct stat info {};
  ASSERT_EQ(stat(users.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the group's reading kept, nothing for others";
  EXPECT_EQ(server::UserStore::load(users).logins(), (std::vector<std::string>{"k1", "k2"}));

  if (root) {  // root's first user add in the service's folder makes a file the service owns
    const auto state = dir / "state";
    std::filesystem::create_directories(state);
    ASSERT_EQ(chown(state.c_str(), 4244, 4245), 0);
    server::addUser(state / "users", "k1", "pw");
    ASSERT_EQ(stat((state / "users").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4244u);
    EXPECT_EQ(info.st_gid, 4245u);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  std::filesystem::remove_all(dir);
}

// --- The simulator's control endpoint ---------------------------------------------------------

TEST(SimControlAttack, OnlyLoopbackJsonRequestsWithoutAForeignOriginSteerIt) {
  TestServer server;
  struct Case {
    const char* name;
    std::string headers;
    unsigned status;
  };
  const std::string json = "Content-Type: application/json\r\n";
  const Case cases[] = {
      {"plain local call", json, 200},
      {"charset parameter", "Content-Type: application/json; charset=utf-8\r\n", 200},
      {"local origin", json + "Origin: http://127.0.0.1:8080\r\n", 200},
      {"form content type", "Content-Type: text/plain\r\n", 415},
      {"no content type", "", 415},
      {"foreign origin", json + "Origin: http://evil.example\r\n", 403},
      {"null origin", json + "Origin: null\r\n", 403},
  };
  for (const auto& c : cases) {
    RawClient client(server.simControlPort());
    client.send(post("/sim/k1", R"({"alarmBits":1})", c.headers));
    EXPECT_EQ(client.receive().status, c.status) << c.name;
  }
  // DNS rebinding: a foreign Host name is refused.
  RawClient rebound(server.simControlPort());
  rebound.send("POST /sim/k1 HTTP/1.1\r\nHost: evil.example:7576\r\n" + json +
               "Content-Length: 2\r\n\r\n{}");
  EXPECT_EQ(rebound.receive().status, 403u);
}

// --- Small ones ------------------------------------------------------------------------------

TEST(SmallAttack, HeadGetsHeadersWithoutABody) {
  TestServer server;
  RawClient client(server.port());
  client.expectHead(true);
  client.send("HEAD /datasnap/rest/TGetResponse/GetResp HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto answer = client.receive();
  EXPECT_EQ(answer.status, 405u);
  EXPECT_EQ(answer.body, "");
  // No stray body bytes: the next answer on the connection is read in step.
  client.expectHead(false);
  client.send(post("/datasnap/rest/TGetResponse/GetResp", ""));
  EXPECT_EQ(client.receive().status, 200u);
}

}  // namespace
}  // namespace servertest
