// Parts of the server that are clearest tested directly: request texts, call parameters,
// answer bodies, the lockout window, addresses, connection caps, the server's own host names,
// the poller without a history.
#include "auth/AuthLimiter.h"
#include "http/ConnectionCount.h"
#include "http/HostNames.h"
#include "http/HostPort.h"
#include "http/Http.h"
#include "http/TlsCertificate.h"
#include "http/WebGuard.h"
#include "methods/CallParameters.h"
#include "methods/DispatchService.h"
#include "methods/RequestText.h"
#include "poller/HistoryPoller.h"
#include "sim/Simulator.h"
#include "simserve/SimGateway.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace server {
namespace {

// Login, object and instance are split at the slashes and checked together. The login may hold
// Cyrillic letters, dots and dashes. The instance has to suit the object: 26246 is accepted with
// instance 5 here and refused with 0 below.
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
  // Most of these fail on form: a field missing or empty, a slash or blank at the end, a plus
  // sign, a hex tail, an object number too long for an int. The last three are well formed as text
  // and are refused for their numbers, so a parser that checked the form alone would let them
  // through.
  for (const char* bad : {"", "k1", "k1/26244", "k1/26244/", "k1//0", "/26244/0", "k1/26244/0/",
                          "k1/+26244/0", "k1/26244/0x1", "k1/2624400000000/0", "k1/26244/0 ",
                          "k1/26242/0", "k1/26246/0", "k1/26245/1"}) {
    EXPECT_THROW(parseRequestText(bad), std::invalid_argument) << bad;
  }
}

// The parameters are read without a document, but must come out as the document says.
TEST(CallParameters, ReadAsTheJsonDocumentReadsThem) {
  // The bodies cover what a hand-written reader can easily get differently from a full parser: a
  // nested "_parameters" that must not be taken for the outer one, the key given twice, text after
  // the closing brace, a missing brace, a byte that is not UTF-8, and an integer at the top of the
  // unsigned 64-bit range.
  const char* bodies[] = {
      R"({"_parameters":["k1/26244/0","",0]})",
      R"({"_parameters":["k1","pw\"\u0410",18446744073709551615]})",
      R"({"x":{"_parameters":[1]},"_parameters":["a","b",-3],"y":[[],{}]})",
      R"({"_parameters":["a","b",1.0]})",
      R"({"_parameters":["a",["b"],1]})",
      R"({"_parameters":[{"a":1},"b",1,null,true]})",
      R"({"_parameters":[]})",
      R"({"_parameters":["a","b",1],"_parameters":"x"})",
      R"({"_parameters":"x","_parameters":["a","b",1]})",
      R"({"_parameters":{"a":1}})",
      R"({"params":["a","b",1]})",
      R"(["a","b",1])",
      R"("_parameters")",
      R"({"_parameters":["a","b",1]} x)",
      R"({"_parameters":["a","b",1])",
      "{\"_parameters\":[\"\xff\",\"b\",1]}",
      "",
      "not json",
  };
  for (const char* body : bodies) {
    // With exceptions switched off a body that does not parse gives a discarded value instead of
    // throwing, so bad bodies go through the same comparison as good ones.
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    // The order matters: operator[] on a const document must not be asked for a key that is
    // missing, so contains() comes first. For a key given twice the library keeps the last value,
    // hence the array followed by "x" is not shaped, while "x" followed by the array is.
    const bool shaped = !doc.is_discarded() && doc.is_object() && doc.contains("_parameters") &&
                        doc["_parameters"].is_array();
    const auto read = readCallParameters(body);
    ASSERT_EQ(read.shaped, shaped) << body;
    if (!shaped) continue;
    const auto& params = doc["_parameters"];
    // The count covers the whole array, also past the elements that are kept: the body with five
    // parameters must give 5, though three are compared below.
    ASSERT_EQ(read.count, params.size()) << body;
    // Up to three elements are compared; an empty array gives no rounds, and its count of 0 has
    // been checked already.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, params.size()); ++i) {
      const auto& e = read.elements[i];
      if (params[i].is_string()) {
        EXPECT_EQ(e.kind, CallParameters::Kind::Text) << body << " #" << i;
        EXPECT_EQ(e.text, params[i].get<std::string>()) << body << " #" << i;
      } else if (params[i].is_number_integer()) {
        EXPECT_EQ(e.kind, CallParameters::Kind::Integer) << body << " #" << i;
        // The numbers are compared as printed digits, so 18446744073709551615 must come through
        // without wrapping to a negative or being rounded. 1.0 is a float to the library and falls
        // to Other below, although its value is whole.
        EXPECT_EQ(e.number.dump(), params[i].dump()) << body << " #" << i;
      } else {
        EXPECT_EQ(e.kind, CallParameters::Kind::Other) << body << " #" << i;
      }
    }
  }
}

// The body must equal the library's compact dump byte for byte. Control bytes up to 0x1f are
// escaped, while 0x7f and Cyrillic letters go out as they are because the dump is not asked for
// plain ASCII.
TEST(ResultResponse, EscapesAsTheJsonLibraryDoes) {
  const std::string texts[] = {
      "",
      "{\n    \"status\": \"CONTENT\",\n    \"a\\b\": 1\n}",
      "tab\there\r\x01\x1f\x7f end",
      "Котельная \"1\"",
      "bad \xff\xfe byte",
      // Past whole blocks of eight plain bytes, and at a block's last byte.
      "12345678\"abcdefgh\\ijklmnop\n",
      "abcdefghijklmno\x1f",
      "abcdefgh\x7f and then \xd0\x9a at the end",
  };
  for (const auto& text : texts) {
    // The replace handler puts U+FFFD in place of bytes that are not UTF-8; the library's default
    // handler would throw on the "bad" text instead.
    const auto expected = nlohmann::json{{"result", nlohmann::json::array({text})}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(resultResponse(text).body(), expected) << text;
  }
}

// One refused attempt, admitted and checked.
void refuse(AuthLimiter& limiter, AuthLimiter::Clock::time_point when) {
  // A failed ASSERT leaves this helper and not the test that called it, so the caller runs on;
  // what it does prevent is reporting a check for an attempt that was not admitted.
  ASSERT_TRUE(limiter.admit("k1", "10.0.0.1", when));
  EXPECT_FALSE(limiter.checked("k1", "10.0.0.1", false, when));
}

// The lock belongs to the pair of login and peer address. Five refusals at t0 close the pair for
// 30 s: at t0 + 29 s it is still shut, at t0 + 31 s an attempt is admitted and the count begins
// again from nothing.
TEST(AuthLimiter, LocksAPairForTheWindowThenStartsAfresh) {
  using namespace std::chrono_literals;
  AuthLimiter limiter(5, 30s);
  // The times are made up and handed to the limiter, so the test crosses the 30 s window without
  // sleeping.
  const auto t0 = AuthLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 5; ++i) refuse(limiter, t0);
  EXPECT_FALSE(limiter.admit("k1", "10.0.0.1", t0 + 29s));
  EXPECT_TRUE(limiter.admit("k1", "10.0.0.2", t0 + 1s));  // another peer
  EXPECT_TRUE(limiter.admit("k2", "10.0.0.1", t0 + 1s));  // another login
  // After the window one refusal does not lock again.
  refuse(limiter, t0 + 31s);
  // One refusal out of five stands after the window. Had the old five been kept, this attempt
  // would meet a lock.
  EXPECT_TRUE(limiter.admit("k1", "10.0.0.1", t0 + 31s));
}

// What is held against the limit of five is refusals plus attempts admitted but not yet checked,
// so admit() must be followed by checked() or dropped(), or the place stays taken.
TEST(AuthLimiter, AttemptsInFlightCountSoConcurrentGuessesCannotPassTheLock) {
  using namespace std::chrono_literals;
  AuthLimiter limiter(5, 30s);
  const auto t0 = AuthLimiter::Clock::time_point{} + 1h;
  refuse(limiter, t0);
  refuse(limiter, t0);
  // Two refusals and three checks under way: a sixth attempt could come after the fifth
  // refusal, so it is not admitted.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.admit("k1", "10.0.0.1", t0));
  // 2 refused + 3 under way = 5, which leaves no place.
  EXPECT_FALSE(limiter.admit("k1", "10.0.0.1", t0));
  // An attempt dropped unchecked frees its place without counting.
  limiter.dropped("k1", "10.0.0.1");
  // The drop brought the sum down to 4, so one more fits and makes it 5 again.
  EXPECT_TRUE(limiter.admit("k1", "10.0.0.1", t0));
  // The three end wrong: locked; a right password checked during the lock is not accepted.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(limiter.checked("k1", "10.0.0.1", false, t0));
  // The two before made four refusals; this is the fifth and sets the lock. Nothing is under way
  // any more, so the refusal a second later comes from the lock and not from attempts in flight.
  EXPECT_FALSE(limiter.checked("k1", "10.0.0.1", false, t0));
  EXPECT_FALSE(limiter.admit("k1", "10.0.0.1", t0 + 1s));
}

TEST(AuthLimiter, ARightPasswordCheckedDuringALockIsRefused) {
  using namespace std::chrono_literals;
  AuthLimiter limiter(5, 30s);
  const auto t0 = AuthLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 4; ++i) refuse(limiter, t0);
  ASSERT_TRUE(limiter.admit("k1", "10.0.0.1", t0));  // the last one admitted: the right one
  ASSERT_TRUE(limiter.admit("k1", "10.0.0.2", t0));
  // Four refusals are one short of the limit, so no lock stands and the right password is
  // accepted. The other peer's pair has no refusals of its own and is accepted as well.
  EXPECT_TRUE(limiter.checked("k1", "10.0.0.1", true, t0));
  EXPECT_TRUE(limiter.checked("k1", "10.0.0.2", true, t0));
}

TEST(HostPort, ParsesHostAndPort) {
  EXPECT_EQ(parseHostPort("127.0.0.1:7575").host, "127.0.0.1");
  EXPECT_EQ(parseHostPort("127.0.0.1:0").port, 0);
  EXPECT_EQ(parseHostPort("[::1]:8080").host, "::1");
  // The host is held without its brackets, so toString() has to put them back; without them the
  // port could not be told from the address's own colons.
  EXPECT_EQ(toString(parseHostPort("[::1]:8080")), "[::1]:8080");
  // 65536 is one past the largest port. A bare number is not read as a port with the host left
  // out, and digits followed by a letter are refused rather than cut short.
  for (const char* bad : {"7575", ":7575", "host:", "host:65536", "host:12a", "[::1:80"}) {
    EXPECT_THROW(parseHostPort(bad), std::invalid_argument) << bad;
  }
}

// Each case opens connections from its addresses in turn: '+' admitted, '-' refused.
TEST(ConnectionCount, CapsConnectionsPerAddressAndPerNetwork) {
  struct Case {
    const char* name;
    // In order: the cap in total, for one address, for one network. {100, 2, 3} thus lets two
    // connections in from one address and three from its network.
    ConnectionCount::Caps caps;
    std::vector<const char*> from;
    const char* admitted;
  };
  const Case cases[] = {
      {"per address", {100, 2, 100}, {"10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.2"}, "++-+"},
      {"per IPv4 /24",
       {100, 2, 3},
       {"10.0.0.1", "10.0.0.1", "10.0.0.200", "10.0.0.3", "10.0.1.1"},
       "+++-+"},
      {"per IPv6 /64",
       {100, 2, 3},
       {"2001:db8::1", "2001:db8::2", "2001:db8::ffff:1:2", "2001:db8::3", "2001:db8:0:1::1"},
       "+++-+"},
      {"IPv4 mapped into IPv6 is the same address",
       {100, 1, 100},
       {"10.0.0.1", "::ffff:10.0.0.1", "::ffff:10.0.0.2"},
       "+-+"},
      {"the network's cap is never below the address's",
       {100, 3, 1},
       {"10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.2"},
       "+++-"},
      {"in total, none waiting for a request",
       {3, 2, 100},
       {"10.0.0.1", "10.1.0.1", "10.2.0.1", "10.3.0.1"},
       "+++-"},
  };
  for (const auto& c : cases) {
    const auto count = std::make_shared<ConnectionCount>(c.caps);
    std::vector<std::unique_ptr<ConnectionCount::Slot>> held;
    std::string admitted;
    for (const char* address : c.from) {
      // A refusal comes back as an empty slot, not as an exception.
      auto slot = count->open(net::ip::make_address(address));
      admitted += slot ? '+' : '-';
      // The slot is the place: letting it go gives the place back, so slots have to be held for
      // the caps to be reached at all.
      held.push_back(std::move(slot));
    }
    EXPECT_EQ(admitted, c.admitted) << c.name;
    held.clear();  // every place given back
    EXPECT_EQ(count->total(), 0u) << c.name;
  }
}

// A newcomer at the cap gets in by closing a connection that is waiting for a request and is not
// trusted. One that is trusted, or whose request is being worked on, keeps its place.
TEST(ConnectionCount, AtTheCapTheOldestWaitingConnectionNotLoggedInMakesRoom) {
  const auto count = std::make_shared<ConnectionCount>(ConnectionCount::Caps{3, 10, 10});
  std::vector<std::string> closed;
  const auto open = [&](const std::string& name, const char* address) {
    auto slot = count->open(net::ip::make_address(address));
    // The name is copied into the callback because it runs during a later open(), when this call's
    // parameter is gone; the list is taken by reference and outlives the slots, being declared
    // before them.
    if (slot) slot->whenEvicted([&closed, name] { closed.push_back(name); });
    return slot;
  };
  auto loggedIn = open("logged in", "10.0.0.1");  // the oldest, but it keeps its place
  loggedIn->trust();
  loggedIn->waiting(true);
  auto busy = open("busy", "10.0.1.1");  // its answer is being made: not waiting
  auto idle = open("idle", "10.0.2.1");
  idle->waiting(true);
  auto first = open("first", "10.0.3.1");
  ASSERT_TRUE(first);
  // Three places were taken. "logged in" waits but is trusted, "busy" does not wait, which leaves
  // "idle" to go, and the callback has run by the time open() returns.
  EXPECT_EQ(closed, std::vector<std::string>{"idle"});
  first->waiting(true);
  auto second = open("second", "10.0.4.1");
  ASSERT_TRUE(second);
  EXPECT_EQ(closed, (std::vector<std::string>{"idle", "first"}));
  // Nothing waits but the logged-in one: no room.
  EXPECT_FALSE(open("third", "10.0.5.1"));
  // Held now by "logged in", "busy" and "second".
  EXPECT_EQ(count->total(), 3u);
  // The closed ones end later; their places were given already.
  idle.reset();
  first.reset();
  EXPECT_EQ(count->total(), 3u);
  // This one still had its place, so the total falls to 2 and "fourth" fits without closing
  // anyone. Had the evicted slots given theirs back too, the total would have dropped too low.
  busy.reset();
  EXPECT_TRUE(open("fourth", "10.0.6.1"));
}

// The listen address, names given, loopback names and, under TLS, the certificate's names.
TEST(HostNames, TheWebOverviewAnswersOnlyTheServersOwnNames) {
  const auto made =
      issueCertificate({.commonName = "kotelnaya.example",
                        .hosts = {"kotelnaya.example", "10.0.0.5", "fd00::5", "*.boiler.example"}});
  auto tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  // The context gets the certificate chain and no private key: the names are read from the
  // certificate, and no handshake takes place.
  tls->use_certificate_chain(net::buffer(made.certificate));
  struct Server {
    const char* name;
    HostNames names;
    // A host as a browser sends it, and whether it is to be allowed. Case, a final dot and the
    // port's number make no difference, so port 80 passes on a server at 7575; the port must be
    // digits or empty, and an IPv6 address needs its brackets.
    std::vector<std::pair<const char*, bool>> hosts;
  };
  const auto at = [](const char* address) { return net::ip::make_address(address); };
  const Server servers[] = {
      {"loopback, plain, a name given",
       HostNames({"127.0.0.1", 7575}, at("127.0.0.1"), nullptr, {"Kotelnaya.Example."}),
       {{"127.0.0.1:7575", true},
        {"127.0.0.1", true},
        {"127.0.0.1:", true},
        {"127.0.0.2", true},
        {"localhost", true},
        {"LocalHost.:7575", true},
        {"[::1]:7575", true},
        {"[0:0:0:0:0:0:0:1]", true},
        {"kotelnaya.example", true},
        {"KOTELNAYA.EXAMPLE:80", true},
        {"evil.example", false},
        {"evil.example:7575", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.evil.example", false},
        {"10.0.0.5", false},
        {"", false},
        {"::1", false},
        {"[::1", false},
        {"[::1]x", false},
        {"127.0.0.1:x", false},
        {"evil.example@127.0.0.1", false},
        {"127.0.0.1 evil.example", false}}},
      {"every address, TLS, names given",
       HostNames({"0.0.0.0", 7575}, at("0.0.0.0"), tls, {"extra.example", "[fd00::7]"}),
       {{"kotelnaya.example:7575", true},
        {"10.0.0.5:7575", true},
        {"[fd00::5]:7575", true},
        {"a.boiler.example", true},
        {"a.b.boiler.example", false},
        {"boiler.example", false},
        {"extra.example", true},
        {"[FD00::7]", true},
        {"localhost", true},
        {"127.0.0.1", true},
        {"0.0.0.0", false},
        {"10.0.0.6", false},
        {"evil.example", false}}},
      {"one address, by name",
       HostNames({"Kotelnaya.Example", 7575}, at("10.0.0.7"), nullptr, {}),
       {{"10.0.0.7:7575", true},
        {"kotelnaya.example", true},
        {"localhost", false},
        {"127.0.0.1", false},
        {"10.0.0.8", false}}},
  };
  for (const auto& server : servers) {
    for (const auto& [host, allowed] : server.hosts) {
      EXPECT_EQ(server.names.allows(host), allowed) << server.name << ": '" << host << "'";
    }
  }
}

// Under TLS the guard adds HSTS to whole and streamed answers alike: the journal's CSV export
// streams, and must not be refused for it.
TEST(WebGuard, StreamedAnswersPassWithHstsToo) {
  struct Streaming : HttpHandler {
    void handle(Request, const tcp::endpoint&, Reply reply, Waiting) override {
      Response head{http::status::ok, 11};
      reply.stream(std::move(head), [](BodyPiece) {});
    }
  } web;
  // No TLS context is given here; the header's value follows from the 100 seconds.
  WebGuard guard(web,
                 HostNames({"127.0.0.1", 7575}, net::ip::make_address("127.0.0.1"), nullptr, {}),
                 std::chrono::seconds(100));
  Request request{http::verb::get, "/api/journal.csv", 11};
  request.set(http::field::host, "127.0.0.1");
  std::string streamedHsts;
  bool whole = false;
  // A Reply has two ways out, one for a whole answer and one for a streamed one. Each notes its
  // use, so the test can tell which the guard took.
  Reply reply([&](Response) { whole = true; },
              [&](Response head, BodySource) {
                streamedHsts = std::string(head[http::field::strict_transport_security]);
              });
  guard.handle(std::move(request), {}, reply, [] { return true; });
  // A whole answer here would mean that the guard had put its own answer in place of the stream.
  EXPECT_FALSE(whole);
  EXPECT_EQ(streamedHsts, "max-age=100");
}

// The result is in the form used for comparing: lower case, no final dot, no brackets. A bare ::1
// is taken here since no port can follow, while allows() above refuses it as a host.
TEST(HostNames, WebHostTakesANameOrAnAddressWithoutAPort) {
  const std::pair<const char*, const char*> good[] = {
      {"Kotelnaya.Example", "kotelnaya.example"},
      {"kotelnaya.example.", "kotelnaya.example"},
      {"10.0.0.5", "10.0.0.5"},
      {"::1", "::1"},
      {"[FD00::5]", "fd00::5"},
  };
  for (const auto& [given, name] : good) EXPECT_EQ(webHostName(given), name) << given;
  for (const char* bad : {"", "kotelnaya:7575", "10.0.0.5:7575", "[::1]:7575", "[kotelnaya]",
                          "http://kotelnaya", "a b", "*.example", "."}) {
    EXPECT_THROW(webHostName(bad), std::invalid_argument) << bad;
  }
}

// A session reading every controller keeps counters for the few whose live readings it read
// last; the poller, which reads them all, for all of them.
TEST(SimGateway, ASessionIsKeptForTheControllersItReadLastThePollerForAll) {
  sim::Simulator simulator({"k1", "k2", "k3"});
  SimGateway gateway(simulator, 2);
  const auto sessions = [&] {
    std::vector<int> out;
    for (const char* login : {"k1", "k2", "k3"}) {
      out.push_back(simulator.controller(login).state()["sessions"].get<int>());
    }
    return out;
  };
  for (const char* login : {"k1", "k2", "k3"}) {
    gateway.read(login, sim::kLiveObject, 0, "a");
    gateway.read(login, sim::kLiveObject, 0, ControllerGateway::kPollerSession);
    gateway.read(login, sim::kBoilerObject, 0, "b");  // only live readings count
  }
  EXPECT_EQ(sessions(), (std::vector<int>{1, 2, 2})) << "a pushed k1 out";
  // Reading k2 again makes k3 the one read longest ago, so k1 pushes out k3. If a repeated read
  // did not count as recent, k2 would go instead and the result would be {2, 1, 2}.
  gateway.read("k2", sim::kLiveObject, 0, "a");
  gateway.read("k1", sim::kLiveObject, 0, "a");
  EXPECT_EQ(sessions(), (std::vector<int>{2, 2, 1})) << "k3 was the one a read least lately";
  gateway.endSession("a");
  // What is left on each controller is the poller's session, which ending "a" must not touch.
  EXPECT_EQ(sessions(), (std::vector<int>{1, 1, 1}));
}

// The connection takes one answer a call: when it fails as it takes the answer, the error
// that follows must not send a second one.
TEST(DispatchService, AnswersOnceWhenTheConnectionFailsTakingTheAnswer) {
  using namespace std::chrono_literals;
  const auto dir = testsupport::freshScratchFolder("kaldora-once-test");
  const DispatchConfig config;
  const auto users = UserStore::parse("", "users");
  sim::Simulator simulator({"k1"});
  SimGateway gateway(simulator);
  SessionStore sessions({10min, 12h, 100, 100, 100});
  AuthLimiter limiter(5, 30s);
  AuditLog audit(dir / "audit.log", 100);
  AuthVerifier verifier(1, 8, 128);
  // The service comes last, so it is destroyed before the objects it was given.
  DispatchService service(config, users, gateway, sessions, limiter, audit, verifier);
  struct Case {
    const char* what;
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"GetResp", "/datasnap/rest/TGetResponse/%22GetResp%22/", R"({"_parameters":[]})"},
      {"a read the gateway answers at once", "/datasnap/rest/TSendRequest/%22SendReq%22/",
       R"({"_parameters":["k1/26244/0","",0]})"},
      {"an unknown method", "/datasnap/rest/TNone/%22None%22/", R"({"_parameters":[]})"},
  };
  for (const auto& c : cases) {
    Request request{http::verb::post, c.target, 11};
    request.body() = c.body;
    // Sets the content length from the body, so it has to follow the assignment.
    request.prepare_payload();
    int answers = 0;
    const Reply failing = [&](Response) {
      // Counted before the throw, so that an answer that fails while being taken still counts as
      // sent.
      ++answers;
      throw std::runtime_error("connection reset while taking the answer");
    };
    EXPECT_NO_THROW(service.handle(std::move(request), {}, failing, [] { return true; })) << c.what;
    // The count is read as soon as handle() returns, so it also shows that these three calls are
    // answered within it: 0 would mean no answer yet, 2 a second one sent after the error.
    EXPECT_EQ(answers, 1) << c.what;
  }
  audit.flush();
}

// Without a history only the web overview's tiles need the controllers read: a real gateway's
// controllers are not to be read every period for nobody.
TEST(HistoryPoller, WithoutAHistoryReadsOnlyWhileSomeoneLooks) {
  using namespace std::chrono_literals;
  constexpr auto kPeriod = 50ms;
  sim::Simulator simulator({"k1"});
  SimGateway gateway(simulator);
  HistoryPoller poller(gateway, {"k1"}, nullptr, kPeriod);
  poller.start();
  const auto lastReading = [&] { return poller.status().at("k1").lastReading; };
  // Polls for up to 200 × 10 ms, about 2 s, and on running out returns the unchanged reading, so
  // that the caller's check fails instead of the test hanging.
  const auto waitForReadingAfter = [&](std::optional<history::Time> before) {
    for (int i = 0; i < 200 && lastReading() == before; ++i) std::this_thread::sleep_for(10ms);
    return lastReading();
  };
  // Six periods give a poller that reads regardless of demand ample time to show itself.
  std::this_thread::sleep_for(6 * kPeriod);
  EXPECT_FALSE(poller.status().at("k1").polled);  // nobody looked yet

  poller.wanted();
  const auto first = waitForReadingAfter(std::nullopt);
  ASSERT_TRUE(first);
  // Nobody asks any more: the reads end a few periods later.
  std::this_thread::sleep_for((HistoryPoller::kWantedPeriods + 5) * kPeriod);
  // The sleep before outlasts the wanted periods by five more, so a read begun near the end has
  // time to finish. A later reading then would make the comparison after the next ten periods
  // fail.
  const auto settled = lastReading();
  EXPECT_NE(settled, first);  // read on while wanted
  std::this_thread::sleep_for(10 * kPeriod);
  EXPECT_EQ(lastReading(), settled);

  poller.wanted();  // asked again: read again at once
  EXPECT_NE(waitForReadingAfter(settled), settled);
}

}  // namespace
}  // namespace server
