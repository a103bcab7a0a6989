// The controllers through an LwM2M server's REST API: the relayed reply layout, shared reads,
// the request flags of many sessions, a server that is unreachable, slow, or not trusted.
#include "HttpClient.h"
#include "TestServer.h"

#include "controller/Reply.h"
#include "http/HttpListener.h"
#include "http/TlsCertificate.h"
#include "lwm2m/ReadReply.h"
#include "lwm2m/RestGateway.h"
#include "sim/Reply.h"
#include "support/DispatchdProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace servertest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A read as an LwM2M server answers it: compact, members in its own order, each resource
// with kind and type, resources in any order.
std::string upstreamContent(int instance, const std::vector<std::pair<int, std::string>>& values) {
  // Each value goes in as raw JSON, so a text needs its own quotes: "\"x\"" for x, "7" for the
  // number 7. The type member says integer even for texts and booleans, so a reader that believed
  // it would misread them. An empty list gives an empty resources array.
  std::string resources;
  for (const auto& [id, value] : values) {
    if (!resources.empty()) resources += ",";
    resources += R"({"id":)" + std::to_string(id) + R"(,"kind":"singleResource","value":)" + value +
                 R"(,"type":"integer"})";
  }
  return R"({"status":"CONTENT","valid":true,"success":true,"failure":false,"content":{"id":)" +
         std::to_string(instance) + R"(,"resources":[)" + resources + "]}}";
}

// A list in lists, depth levels in all.
std::string nested(int depth) {
  // nested(2) is [[]] and nested(0) is empty. The opening brackets all come first, so a recursive
  // reader goes down the full depth before it meets a closing one.
  const auto n = static_cast<std::size_t>(depth);
  return std::string(n, '[') + std::string(n, ']');
}

TEST(ReadReply, RelaysAReadInTheConsolesLayoutAndNothingElse) {
  // The resources arrive as 2, 1, 3 and must come out by ascending id. Hence the expected reply is
  // for instance 3 with ids starting at 1: "x" for 1, 7 for 2 and true for 3. This overload takes
  // no catalogue entry, so each value keeps the kind it has in the JSON.
  const auto content =
      lwm2m::readContent(200, upstreamContent(3, {{2, "7"}, {1, "\"x\""}, {3, "true"}}));
  ASSERT_TRUE(content);
  EXPECT_EQ(lwm2m::replyText(*content), controller::contentReply(3, 1, {"x", 7, true}));

  struct Case {
    const char* what;
    unsigned status;
    std::string body;
  };
  // The HTTP status is judged as well as the body: the 500 case carries a body that would be
  // accepted with 200. In the 200 cases the status, the success flag, the content and each
  // resource's id and value are tested one at a time, so a check that is dropped shows up under
  // its own label.
  const Case refused[] = {
      {"not registered", 404, R"(no registered client with id 'k1')"},
      {"device timed out", 504, R"({"error":"the device did not answer"})"},
      {"server error with a body of the right shape", 500, upstreamContent(0, {{0, "1"}})},
      {"another status", 200, R"({"status":"NOT_FOUND","success":false})"},
      {"not a success", 200,
       R"({"status":"CONTENT","success":false,"content":{"id":0,"resources":[]}})"},
      {"no content", 200, R"({"status":"CONTENT","success":true})"},
      {"a resource without id", 200,
       R"({"status":"CONTENT","success":true,"content":{"id":0,"resources":[{"value":1}]}})"},
      {"a multiple resource", 200,
       R"({"status":"CONTENT","success":true,"content":{"id":0,"resources":[{"id":0,"values":{}}]}})"},
      {"not JSON", 200, "<html>"},
      // Only numbers, booleans and texts are a controller's values; copying anything else
      // into a reply recursed, and an answer nested 100 000 deep ended the server.
      {"a value that is a list", 200, upstreamContent(0, {{0, "[1]"}})},
      {"a value that is an object", 200, upstreamContent(0, {{0, R"({"a":1})"}})},
      {"a value nested 100 000 deep", 200, upstreamContent(0, {{0, nested(100000)}})},
      {"valid that is not a scalar", 200,
       R"({"status":"CONTENT","valid":{"a":[]},"success":true,"content":{"id":0,"resources":[]}})"},
      {"a member nested past the bound", 200,
       R"({"status":"CONTENT","success":true,"x":)" + nested(lwm2m::kDefaultMaxDepth) +
           R"(,"content":{"id":0,"resources":[]}})"},
  };
  for (const auto& c : refused) EXPECT_FALSE(lwm2m::readContent(c.status, c.body)) << c.what;
  // Within the bound an unknown member is left out, as before; the bound counts every level.
  const std::string within = R"({"status":"CONTENT","success":true,"x":)" +
                             nested(lwm2m::kDefaultMaxDepth - 1) +
                             R"(,"content":{"id":0,"resources":[{"id":0,"value":1}]}})";
  // The list stands inside the outer object, which is a level itself: kDefaultMaxDepth - 1 lists
  // plus that object are exactly the bound. The refused case above has one list more and so is one
  // level past it.
  EXPECT_TRUE(lwm2m::readContent(200, within));
  // A plain read is four levels deep: the outer object, content, the resources array and one
  // resource. A bound of 3 therefore refuses it and 4 lets it through.
  EXPECT_FALSE(lwm2m::readContent(200, upstreamContent(0, {{0, "1"}}), 3));
  EXPECT_TRUE(lwm2m::readContent(200, upstreamContent(0, {{0, "1"}}), 4));
}

// The boiler settings (26245) in the current shape: integers as texts, booleans as booleans,
// members and resources in the server's own order.
std::string currentBoiler(const std::string& setTemperature, const std::string& dayType) {
  // Both parameters are raw JSON, so a caller chooses between the number 61 and the text "61" by
  // the quotes it passes. The other six values are fixed and valid, which leaves resource 0 or 7
  // as the sole cause when a body is refused.
  std::string resources;
  const std::pair<int, std::string> values[] = {{7, dayType},  {0, setTemperature}, {1, R"("5")"},
                                                {2, "true"},   {3, "false"},        {4, R"("2")"},
                                                {5, R"("2")"}, {6, "false"}};
  for (const auto& [id, value] : values) {
    // Ids 2, 3, 6 and 7 are the booleans of this object and 0, 1, 4 and 5 its integers. The type
    // written here follows the id and not the value, so a wrong value still arrives under the
    // right type name.
    const bool boolean = id == 2 || id == 3 || id == 6 || id == 7;
    // The separator is wrapped in std::string because the operands to its right are character
    // pointers and literals, which + cannot join without a string on one side.
    resources += std::string(resources.empty() ? "" : ",") +
                 R"({"kind":"singleResource","value":)" + value + R"(,"type":")" +
                 (boolean ? "boolean" : "integer") + R"(","id":)" + std::to_string(id) + "}";
  }
  return R"({"failure":false,"status":"CONTENT","success":true,"valid":true,"content":{"kind":"instance","resources":[)" +
         resources + R"(],"id":0}})";
}

TEST(ReadReply, TypesEachValueByTheCatalogueWhicheverShapeTheServerWrites) {
  const auto& boiler = controller::objectInfo(26245);
  // The ids run from 0 without a gap, so a value's place in the list is its id: 61 is resource 0
  // and the last true is resource 7.
  const std::string expected =
      controller::contentReply(0, 0, {61, 5, true, false, 2, 2, false, true});
  // The older shape, numbers as numbers, and the current one, integers as texts.
  for (const auto& body : {upstreamContent(0, {{0, "61"},
                                               {1, "5"},
                                               {2, "true"},
                                               {3, "false"},
                                               {4, "2"},
                                               {5, "2"},
                                               {6, "false"},
                                               {7, "true"}}),
                           currentBoiler(R"("61")", "true"), currentBoiler("61", R"("true")"),
                           currentBoiler("61.0", "true")}) {
    // All four bodies must give the same bytes, whether 61 is written as a number, as a text or as
    // 61.0. A number with a zero fraction counts as an integer, while 1.5 is among the refused
    // cases below.
    const auto content = lwm2m::readContent(boiler, 200, body);
    ASSERT_TRUE(content) << body;
    EXPECT_EQ(lwm2m::replyText(*content), expected) << body;
  }
  // Negative integers and texts pass as the catalogue says.
  const auto clock = lwm2m::readContent(
      controller::objectInfo(26243), 200,
      upstreamContent(0, {{0, R"("16.12.26")"}, {1, R"("23:15")"}, {2, R"("-3")"}}));
  // Resources 0 and 1 of this object are texts and 2 is an integer. The quoted -3 therefore comes
  // out as a number, while the quoted date and time stay texts.
  ASSERT_TRUE(clock);
  EXPECT_EQ(lwm2m::replyText(*clock), controller::contentReply(0, 0, {"16.12.26", "23:15", -3}));

  struct Case {
    const char* what;
    std::string body;
  };
  // A value is converted only if the whole of it fits the catalogue's type, so a leading blank, an
  // empty text or too many digits refuse the entire reply and not just that resource. The
  // resources must also match the catalogue's set exactly. In the last case there are still eight
  // entries, so counting them would not notice that id 1 is gone and id 0 is there twice.
  const Case refused[] = {
      {"a text for an integer", currentBoiler(R"("abc")", "true")},
      {"an integer text with a blank", currentBoiler(R"(" 61")", "true")},
      {"an empty text for an integer", currentBoiler(R"("")", "true")},
      {"a fraction for an integer", currentBoiler("1.5", "true")},
      {"a fraction as text for an integer", currentBoiler(R"("1.5")", "true")},
      {"an integer past 64 bits", currentBoiler(R"("99999999999999999999")", "true")},
      {"a number for a boolean", currentBoiler("61", "1")},
      {"another text for a boolean", currentBoiler("61", R"("yes")")},
      {"a resource missing", upstreamContent(0, {{0, "61"}})},
      {"a resource the catalogue does not know", upstreamContent(0, {{0, "61"},
                                                                     {1, "5"},
                                                                     {2, "true"},
                                                                     {3, "false"},
                                                                     {4, "2"},
                                                                     {5, "2"},
                                                                     {6, "false"},
                                                                     {7, "true"},
                                                                     {8, "1"}})},
      {"a resource given twice in place of another", upstreamContent(0, {{0, "61"},
                                                                         {0, "61"},
                                                                         {2, "true"},
                                                                         {3, "false"},
                                                                         {4, "2"},
                                                                         {5, "2"},
                                                                         {6, "false"},
                                                                         {7, "true"}})},
  };
  for (const auto& c : refused) EXPECT_FALSE(lwm2m::readContent(boiler, 200, c.body)) << c.what;
  // The reverse of the integer case: a number is not turned into a text. Resource 0 is the bare
  // number 16 here, while the other two values have the right kind.
  EXPECT_FALSE(lwm2m::readContent(controller::objectInfo(26243), 200,
                                  upstreamContent(0, {{0, "16"}, {1, R"("23:15")"}, {2, "1"}})))
      << "a number for a text";
}

// An LwM2M server in the test: answers every request with the next scripted body (or the last
// one again), after a delay, and notes the requests (method and path), their queries and the
// writes' bodies.
class ScriptedUpstream : public server::HttpHandler {
 public:
  // Port 0 lets the system pick a free port, which url() reads back from the listener. Without a
  // TLS context the server speaks plain HTTP.
  explicit ScriptedUpstream(std::shared_ptr<server::net::ssl::context> tls = nullptr)
      : listener_(std::make_shared<server::HttpListener>(ioc_, server::HostPort{"127.0.0.1", 0},
                                                         *this, limits_, std::move(tls))) {
    // The listener is started before the thread, because io_context::run returns at once when
    // there is no work, and the thread would end before the first connection.
    listener_->run();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~ScriptedUpstream() override {
    // The loop has to be stopped before the join, or the join would wait for a listener that keeps
    // accepting. Without the join, destroying a running std::thread ends the program, and the
    // handler could still touch members already gone.
    ioc_.stop();
    thread_.join();
  }

  void handle(server::Request request, const server::tcp::endpoint&, server::Reply reply,
              server::Waiting) override {
    std::string body;
    {
      // The requests are noted on the server's thread while the test reads the notes from its own.
      // The lock also makes taking a body and noting its request one step, so the order of the
      // script matches the order of requests_.
      std::lock_guard lock(mutex_);
      const std::string target(request.target());
      const auto query = target.find('?');
      // Without a query, find gives npos and substr(0, npos) is the whole target, so path and
      // query need no separate cases. The query is noted as an empty text then, which keeps
      // queries_ in step with requests_.
      requests_.push_back(std::string(request.method_string()) + " " + target.substr(0, query));
      queries_.push_back(query == std::string::npos ? "" : target.substr(query + 1));
      if (request.method() == server::http::verb::put) writes_.push_back(request.body());
      // A request without the header adds an empty text, so this list too has one entry per
      // request.
      authorizations_.push_back(std::string(request[server::http::field::authorization]));
      // Bodies are used up until one is left, and that one is repeated: a script of A, B answers
      // A, B, B and so on. With no script the body is empty.
      body = script_.size() > 1 ? script_.front() : script_.empty() ? "" : script_.back();
      if (script_.size() > 1) script_.pop_front();
    }
    // The wait is a timer and not a sleep, so the server's thread goes on accepting requests
    // during the delay. That is what lets the tests have several requests under way at once.
    auto timer = std::make_shared<server::net::steady_timer>(ioc_, delay);
    // The handler holds the timer's shared_ptr, since a timer that is destroyed cancels its wait
    // and the reply would go out early. The body is captured by value because handle has returned
    // by the time it is sent.
    timer->async_wait([timer, reply, body](boost::system::error_code) {
      reply(server::jsonResponse(server::http::status::ok, body));
    });
  }

  void script(std::deque<std::string> bodies) {
    std::lock_guard lock(mutex_);
    // What was left of the former script is dropped. The notes of earlier requests stay, so a test
    // that goes on with the same upstream has to count from where it was.
    script_ = std::move(bodies);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    // The getters return copies made under the lock, so a test can walk through the result while
    // further requests come in.
    return requests_;
  }
  std::vector<std::string> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }
  // The bodies of the writes (PUT).
  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }
  std::string url(const std::string& scheme = "http", const std::string& host = "127.0.0.1") {
    // The host can be given to reach the same listener under another name, which the TLS test uses
    // for a name that its certificate does not carry.
    return scheme + "://" + host + ":" + std::to_string(listener_->endpoint().port()) + "/api";
  }

  // handle reads this without the mutex, so a test sets it before it sends its first request.
  std::chrono::milliseconds delay{0};

 private:
  // The order of declaration matters: ioc_ and limits_ are used to build listener_, and members
  // are constructed in the order in which they are declared.
  server::net::io_context ioc_;
  server::HttpLimits limits_;
  std::shared_ptr<server::HttpListener> listener_;
  // Guards the script and the four lists below. It is mutable so that the const getters can lock
  // it.
  mutable std::mutex mutex_;
  std::deque<std::string> script_;
  std::vector<std::string> requests_;
  std::vector<std::string> queries_;
  std::vector<std::string> writes_;
  std::vector<std::string> authorizations_;
  std::thread thread_;
};

// Live readings whose word at position 8 is flags.
std::string liveContent(int flags) {
  std::vector<std::pair<int, std::string>> values;
  // Eleven resources, ids 0 to 10, all 1 except the flags at 8.
  for (int id = 0; id < 11; ++id) values.emplace_back(id, id == 8 ? std::to_string(flags) : "1");
  return upstreamContent(0, values);
}

// std::stoi throws when the text at position 8 is no number, so a reply of another shape ends the
// test as failed and is not taken for flags of zero.
int flagsOf(const std::string& reply) { return std::stoi(valueAt(reply, 8)); }

lwm2m::GatewayOptions options(const std::string& url, std::chrono::milliseconds fresh = 0ms) {
  // With fresh at its default of zero, reads made one after another each go upstream. The tests
  // that script a sequence of answers depend on that: a shared answer would leave the script a
  // step behind.
  lwm2m::GatewayOptions o;
  o.url = url;
  o.fresh = fresh;
  o.timeout = 2s;
  return o;
}

TEST(RestGateway, ConcurrentReadsOfOneObjectShareOneUpstreamRequest) {
  ScriptedUpstream upstream;
  upstream.script({liveContent(0)});
  upstream.delay = 300ms;  // all of them arrive while the first is under way
  lwm2m::RestGateway gateway({"k1"}, options(upstream.url()));
  constexpr int kReads = 1000;
  // Given its full size at once and never resized, because each callback keeps a reference to its
  // own element.
  std::vector<std::promise<std::string>> answers(kReads);
  for (int i = 0; i < kReads; ++i) {
    // Every read comes from a session of its own, so sharing must go by controller, object and
    // instance and not by session. The callback drops the exception: a failed read would show as a
    // text that differs from the others or has the wrong number of lines.
    gateway.readAsync(
        "k1", 26244, 0, "s" + std::to_string(i),
        [&answer = answers[static_cast<std::size_t>(i)]](std::exception_ptr, std::string text) {
          answer.set_value(std::move(text));
        });
  }
  const std::string first = answers[0].get_future().get();
  // The layout takes four lines for a resource and eleven around them, which fits both counts in
  // these tests: 11 * 4 + 11 = 55 here and 8 * 4 + 11 = 43 for the boiler settings in the TLS
  // test. The check also keeps a thousand equal error replies from passing.
  EXPECT_EQ(lines(first).size(), 55u);
  for (int i = 1; i < kReads; ++i) {
    ASSERT_EQ(answers[static_cast<std::size_t>(i)].get_future().get(), first) << i;
  }
  EXPECT_EQ(upstream.requests(), std::vector<std::string>{"GET /api/clients/k1/26244/0"});
  // The gateway's own counter has to agree with what the upstream noted. The next test relies on
  // the counter alone.
  EXPECT_EQ(gateway.upstreamRequests(), 1u);
}

TEST(RestGateway, AFreshAnswerIsSharedAndAnOlderOneAskedAgain) {
  ScriptedUpstream upstream;
  upstream.script({upstreamContent(0, {{0, "1"}})});
  for (const auto& [fresh, requests] :
       {std::pair<std::chrono::milliseconds, unsigned>{0ms, 3u}, {1h, 1u}}) {
    // A new gateway for each fresh time, so its counter starts at zero and no answer is left from
    // the pass before. With 0ms the three reads make three requests. With one hour the first
    // answer serves session b and also a's second read.
    lwm2m::RestGateway gateway({"k1"}, options(upstream.url(), fresh));
    for (const char* session : {"a", "b", "a"}) gateway.read("k1", 26245, 0, session);
    EXPECT_EQ(gateway.upstreamRequests(), requests) << fresh.count();
  }
  // A write makes the next read ask again, whatever the fresh time.
  lwm2m::RestGateway gateway({"k1"}, options(upstream.url(), 1h));
  gateway.read("k1", 26245, 0, "a");
  // The script has a single body, so the PUT is answered with a read's content. What the write
  // returns is not looked at: the point is that the stored answer, good for an hour, is not used
  // afterwards.
  gateway.write("k1", 26245, 0, {{7, 0}, {0, 60}}, "a");
  gateway.read("k1", 26245, 0, "a");
  const auto requests = upstream.requests();
  ASSERT_GE(requests.size(), 3u);
  // The upstream has also noted the requests of the two gateways above, so the check looks at the
  // end of the list.
  EXPECT_EQ(requests[requests.size() - 2], "PUT /api/clients/k1/26245/0");
  EXPECT_EQ(requests.back(), "GET /api/clients/k1/26245/0");
}

TEST(RestGateway, AFlagTheControllerRaisesReachesEveryWatchingSessionOnce) {
  ScriptedUpstream upstream;
  constexpr int kClock = 0x80, kSettings = 0x40;
  // One answer per read below, in the same order. The low bits 3 are in every answer and are
  // simply passed on, while 0x80 and 0x40 are requests that must reach each watcher once. So the
  // second read gives 0x80 | 3 = 131, and the third gives 131 too although the upstream answered
  // 3: the gateway adds the flag it kept for b.
  upstream.script({liveContent(3), liveContent(kClock | 3), liveContent(3), liveContent(3),
                   liveContent(kSettings | 3), liveContent(3)});
  lwm2m::RestGateway gateway({"k1"}, options(upstream.url()));
  const auto read = [&](const char* session) {
    return flagsOf(gateway.read("k1", 26244, 0, session));
  };
  // This first read is what makes b a watcher. Without it the flag raised in a's read would not be
  // kept for b.
  EXPECT_EQ(read("b"), 3);
  EXPECT_EQ(read("a"), kClock | 3) << "the session whose read saw it";
  EXPECT_EQ(read("b"), kClock | 3) << "the other watcher, on its next read";
  EXPECT_EQ(read("a"), 3) << "once only";
  // Ends b before the next flag is raised. The 0x40 in a's read is therefore not kept for b, whose
  // next read counts as a first one and gives the plain 3.
  gateway.endSession("b");
  EXPECT_EQ(read("a"), kSettings | 3);
  EXPECT_EQ(read("b"), 3) << "an ended session starts afresh";
}

// A session reading many controllers costs a few watcher entries, not one per controller; the
// poller, which reads them all, is kept for all.
TEST(RestGateway, ASessionIsKeptForTheControllersItReadLastThePollerForAll) {
  ScriptedUpstream upstream;
  constexpr int kClock = 0x80;
  const std::string poller = server::ControllerGateway::kPollerSession;
  struct Read {
    const char* login;
    std::string session;
    int answered;  // the flags in the upstream's answer
    int seen;      // the flags the session is given
  };
  // With room for two controllers, a's third read pushes out k1. The flag that b's read then
  // raises on k1 is kept for the poller but not for a, so a sees 0 on its return. The poller has
  // read three controllers, more than the limit, and still gets 0x80 in the last row from an
  // upstream answer of 0.
  const Read reads[] = {
      {"k1", poller, 0, 0},        {"k2", poller, 0, 0}, {"k3", poller, 0, 0}, {"k1", "a", 0, 0},
      {"k2", "a", 0, 0},           {"k3", "a", 0, 0},  // a is kept for k2 and k3 now, not for k1
      {"k1", "b", kClock, kClock}, {"k1", "a", 0, 0},  // raised while a was out: not a's
      {"k1", poller, 0, kClock},
  };
  std::deque<std::string> script;
  // One answer for each read, in order. This holds because with a fresh time of zero no read is
  // served from an earlier answer.
  for (const auto& r : reads) script.push_back(liveContent(r.answered));
  upstream.script(std::move(script));
  auto o = options(upstream.url());
  // The limit is on controllers per session, not on sessions per controller.
  o.watched = 2;
  lwm2m::RestGateway gateway({"k1", "k2", "k3"}, o);
  int step = 0;
  for (const auto& r : reads) {
    EXPECT_EQ(flagsOf(gateway.read(r.login, 26244, 0, r.session)), r.seen)
        << "read " << step << ": " << r.session << " of " << r.login;
    ++step;
  }
}

// The other servers on the same LwM2M server, as the gateway sees them.
class ToldFanout : public server::FlagFanout {
 public:
  // The other servers are told this key and not the session's name. The prefix makes the two
  // distinguishable in the noted lines.
  std::string sessionKey(const std::string& session) const override { return "key-" + session; }
  void raised(const std::string& login, int flags) override {
    add("raised " + login + " " + std::to_string(flags));
  }
  void seen(const std::string& key, const std::string& login, int flags) override {
    add("seen " + key + " " + login + " " + std::to_string(flags));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Hands over the lines and leaves the list empty, so each check sees just what was told since
    // the one before.
    return std::exchange(lines_, {});
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A flag raised here is told to the others, and so is each session's seeing it, the poller's
// excepted (each server has its own); what the others tell reaches the sessions here.
TEST(RestGateway, TellsTheOtherServersItsFlagsAndTakesTheirs) {
  ScriptedUpstream upstream;
  constexpr int kClock = 0x80, kSettings = 0x40;
  const std::string poller = server::ControllerGateway::kPollerSession;
  // The last answer, 3, repeats for all later reads. From the fourth read on, any flag that a
  // session sees comes from what the gateway kept or was told, not from the upstream.
  upstream.script({liveContent(0), liveContent(0), liveContent(kSettings | 3), liveContent(3)});
  lwm2m::RestGateway gateway({"k1"}, options(upstream.url()));
  ToldFanout fanout;
  gateway.shareFlags(&fanout);
  const auto read = [&](const std::string& session) {
    // Clears the low bits 3, which the upstream sets itself, so that 0x40 | 3 = 67 compares as 64.
    return flagsOf(gateway.read("k1", 26244, 0, session)) & ~3;
  };
  EXPECT_EQ(read("b"), 0);
  EXPECT_EQ(read(poller), 0);
  EXPECT_EQ(read("a"), kSettings);
  // The flags are told without the low bits: 64 and not 67. The raising is told before a's seeing
  // it.
  EXPECT_EQ(fanout.take(), (std::vector<std::string>{"raised k1 64", "seen key-a k1 64"}));
  // Takes the flag that was kept for b. The poller's copy is separate and is still there two lines
  // further down.
  gateway.seenElsewhere("key-b", "k1", kSettings);
  EXPECT_EQ(read("b"), 0) << "seen on another server";
  EXPECT_EQ(read(poller), kSettings);
  // Nothing is told for either read: b was given no flag, and what the poller sees stays on this
  // server.
  EXPECT_EQ(fanout.take(), std::vector<std::string>{});

  // Raised elsewhere: every watcher here gets it once; flags of no request, a controller not
  // ours and a key of nobody change nothing.
  gateway.raisedElsewhere("k1", kClock | 0x100);
  gateway.raisedElsewhere("k1", 0x100);
  gateway.raisedElsewhere("k9", kSettings);
  gateway.seenElsewhere("key-c", "k1", kClock);
  EXPECT_EQ(read("a"), kClock);
  EXPECT_EQ(read("b"), kClock);
  EXPECT_EQ(read(poller), kClock);
  EXPECT_EQ(read("a"), 0);
  // Two seen lines and no raised one: a flag that came from another server is not told back, or
  // the servers would pass it round among themselves. The poller's read is again left out.
  EXPECT_EQ(fanout.take(), (std::vector<std::string>{"seen key-a k1 128", "seen key-b k1 128"}));
}

TEST(RestGateway, AnUpstreamTimeoutOrErrorIsAReplyOfAnotherShape) {
  ScriptedUpstream upstream;
  upstream.script({liveContent(0)});
  // Ten times the gateway's timeout, so the gateway gives up long before the scripted answer,
  // which is a valid one, goes out.
  upstream.delay = 1s;
  auto o = options(upstream.url());
  o.timeout = 100ms;
  lwm2m::RestGateway gateway({"k1"}, o);
  EXPECT_EQ(gateway.read("k1", 26244, 0, "a"), sim::notFoundReply());
  // Nothing is expected to listen on port 1, so the connection itself fails. The console gets the
  // same reply for this as for a timeout.
  lwm2m::RestGateway nobody({"k1"}, options("http://127.0.0.1:1/api"));
  EXPECT_EQ(nobody.read("k1", 26244, 0, "a"), sim::notFoundReply());
}

TEST(RestGateway, RelaysTheCurrentShapeTypedAndAValueOfTheWrongKindAsAnotherShape) {
  ScriptedUpstream upstream;
  // The second body is wrong in resource 0 alone. The whole reply changes then, so a console never
  // gets seven good values and one bad one.
  upstream.script({currentBoiler(R"("61")", R"("true")"), currentBoiler(R"("abc")", "true")});
  lwm2m::RestGateway gateway({"k1"}, options(upstream.url()));
  EXPECT_EQ(gateway.read("k1", 26245, 0, "a"),
            controller::contentReply(0, 0, {61, 5, true, false, 2, 2, false, true}));
  EXPECT_EQ(gateway.read("k1", 26245, 0, "a"), sim::notFoundReply());
}

// The server's own wait for the device ends before ours, so that its 504 is what we see; a
// write is a partial update, never a Write-Replace of the whole instance.
TEST(RestGateway, AsksForAPartialUpdateAndBoundsTheServersWait) {
  using std::chrono::milliseconds;
  // The result is the largest whole second below our own timeout, and at least 1: 3s gives 2,
  // 2500ms also gives 2, and 2s gives 1. From 1s downwards the minimum applies, and the server's
  // wait is no longer the shorter one.
  const std::pair<milliseconds, long long> bounds[] = {{10s, 9}, {3s, 2}, {2500ms, 2},
                                                       {2s, 1},  {1s, 1}, {100ms, 1}};
  for (const auto& [ours, theirs] : bounds) {
    EXPECT_EQ(lwm2m::upstreamTimeoutSeconds(ours), theirs) << ours.count();
  }
  ScriptedUpstream upstream;
  upstream.script({upstreamContent(0, {{0, "1"}})});
  auto o = options(upstream.url());
  // Gives the timeout=2 that both queries below carry.
  o.timeout = 3s;
  lwm2m::RestGateway gateway({"k1"}, o);
  gateway.read("k1", 26246, 3, "a");
  // The integer 20 goes out as the text "20" with its type named, and the instance id 3 is both in
  // the path and in the body.
  gateway.write("k1", 26246, 3, {{1, 20}}, "a");
  EXPECT_EQ(upstream.requests(), (std::vector<std::string>{"GET /api/clients/k1/26246/3",
                                                           "PUT /api/clients/k1/26246/3"}));
  EXPECT_EQ(upstream.queries(), (std::vector<std::string>{"timeout=2", "replace=false&timeout=2"}));
  EXPECT_EQ(
      upstream.writes(),
      std::vector<std::string>{
          R"({"id":3,"kind":"instance","resources":[{"id":1,"kind":"singleResource","type":"integer","value":"20"}]})"});
}

TEST(RestGateway, AnEndpointNameIsPercentEncoded) {
  ScriptedUpstream upstream;
  upstream.script({upstreamContent(0, {{0, "1"}})});
  // The name is encoded byte by byte in UTF-8, so a Cyrillic letter becomes two groups: к is
  // %D0%BA. A dot stays as it is inside a longer name but is encoded when the name is nothing but
  // one or two dots, since such a path segment has a meaning of its own.
  const std::pair<std::string, std::string> names[] = {
      {"котёл 1", "%D0%BA%D0%BE%D1%82%D1%91%D0%BB%201"},
      {"..", "%2E%2E"},  // a step up the path as it is
      {".", "%2E"},
      {"k.1~_-", "k.1~_-"},
  };
  for (const auto& [name, segment] : names) {
    // A gateway answers for the names it was built with, so each name needs its own. The reply is
    // not looked at here: the path that arrived is what counts.
    lwm2m::RestGateway gateway({name}, options(upstream.url()));
    gateway.read(name, 26245, 0, "a");
    EXPECT_EQ(upstream.requests().back(), "GET /api/clients/" + segment + "/26245/0") << name;
  }
}

const fs::path& scratch() {
  // A function's static is set up on the first call, so the folder is made once and the later
  // tests in the same run find it again.
  static const fs::path dir = testsupport::freshScratchFolder("kaldora-gateway-test");
  return dir;
}

fs::path writeFile(const std::string& name, const std::string& text, fs::perms mode) {
  const auto path = scratch() / name;
  // The stream is a temporary and closes at the end of this statement, so the text is on disk
  // before the mode changes. The mode has to come second: a file that is already read-only could
  // not be opened for writing.
  std::ofstream(path) << text;
  fs::permissions(path, mode);
  return path;
}

TEST(RestGateway, TokenAndTlsVerification) {
  const auto made = server::issueCertificate({.commonName = "lwm2m", .hosts = {"127.0.0.1"}});
  const auto certificate = writeFile("upstream.crt", made.certificate, fs::perms::owner_read);
  const auto key = writeFile("upstream.key", made.key, fs::perms::owner_read);
  const auto token = writeFile("token", "s3cret\n", fs::perms::owner_read | fs::perms::owner_write);
  ScriptedUpstream upstream(server::makeServerTlsContext(certificate, key));
  upstream.script({currentBoiler(R"("61")", "true")});

  auto trusted = options(upstream.url("https"));
  trusted.caFile = certificate;
  trusted.tokenFile = token;
  lwm2m::RestGateway gateway({"k1"}, trusted);
  // A successful read: all eight resources of the object.
  EXPECT_EQ(lines(gateway.read("k1", 26245, 0, "a")).size(), 43u);
  // The token file ends in a newline, which must not get into the header.
  EXPECT_EQ(upstream.authorizations(), std::vector<std::string>{"Bearer s3cret"});

  struct Case {
    const char* what;
    std::string url;
    fs::path ca;
  };
  // With an empty CA path the system's own authorities decide, and they do not know this
  // certificate. In the second case the CA is right and the same listener answers, but localhost
  // is not a name in the certificate.
  const Case untrusted[] = {
      {"a certificate the system does not trust", upstream.url("https"), {}},
      {"a certificate for another name", upstream.url("https", "localhost"), certificate},
  };
  for (const auto& c : untrusted) {
    auto o = options(c.url);
    o.caFile = c.ca;
    lwm2m::RestGateway refused({"k1"}, o);
    EXPECT_EQ(refused.read("k1", 26245, 0, "a"), sim::notFoundReply()) << c.what;
  }
  // The one request is the successful read above. The two refused gateways stop at the handshake,
  // before a request or a token is sent.
  EXPECT_EQ(upstream.requests().size(), 1u) << "nothing was sent to an unverified server";

  // The group may read this file, and that alone makes the constructor throw. The URL is the one
  // that worked before.
  const auto shared =
      writeFile("shared-token", "s3cret\n", fs::perms::owner_read | fs::perms::group_read);
  auto o = options(upstream.url("https"));
  o.tokenFile = shared;
  EXPECT_THROW(lwm2m::RestGateway({"k1"}, o), std::runtime_error);
  // The token file is taken out first, so that the next exception can only come from the CA file
  // set together with an http URL.
  o.tokenFile.clear();
  o.url = upstream.url("http");
  o.caFile = certificate;
  EXPECT_THROW(lwm2m::RestGateway({"k1"}, o), std::invalid_argument) << "a CA for plain HTTP";
  // In order: another scheme, a user name in the URL, a port that is not a number, and no host.
  // They are refused when the gateway is built, not at the first read.
  for (const char* bad : {"ftp://h/api", "http://user@h/api", "http://h:port/api", "http:///api"}) {
    EXPECT_THROW(lwm2m::RestGateway({"k1"}, options(bad)), std::invalid_argument) << bad;
  }
}

// Wednesday, 6 March 2024, 08:15:30: both servers' clocks stand still.
std::chrono::local_seconds fixedTime() {
  using namespace std::chrono;
  return local_days{year{2024} / March / 6} + hours{8} + minutes{15} + seconds{30};
}

TEST(GatewayServer, RelaysEveryObjectByteForByteAsTheBuiltInSimulatorWritesIt) {
  TestServer simulator([](server::DispatchConfig& c) {
    c.lwm2mRest = server::HostPort{"127.0.0.1", 0};
    // Each path below is read twice, one read after the other, and the replies are compared whole.
    // With a running clock the date and time object could move on between the two.
    c.simClock = fixedTime;
    c.historyDb = "none";
    c.historyPeriod = {};
  });
  TestServer gateway([&](server::DispatchConfig& c) {
    c.simControl.reset();
    // The port is known once the simulator is running, so the simulator has to be built before the
    // gateway.
    c.controllersUrl = "http://127.0.0.1:" + std::to_string(simulator.lwm2mRestPort()) + "/api";
    c.historyDb = "none";
    c.historyPeriod = {};
  });
  HttpClient direct(simulator.port());
  HttpClient relayed(gateway.port());
  for (const char* text : {"/26243/0", "/26244/0", "/26245/0", "/26246/1", "/26246/5", "/26247/1",
                           "/26248/1", "/26249/1"}) {
    EXPECT_EQ(relayed.read(kLogin1 + text).result(), direct.read(kLogin1 + text).result()) << text;
  }
  // Deregisters the second controller in the simulator alone. The gateway learns of it from the
  // upstream's answer to the next read.
  ASSERT_EQ(simulator.control(kLogin2, {{"registered", false}}), 200u);
  EXPECT_EQ(relayed.read(kLogin2 + "/26244/0").result(), sim::notFoundReply());
  ASSERT_EQ(relayed.auth(kLogin1, kPassword1).result(), "АВТОРИЗАЦИЯ ПРОЙДЕНА");
  const std::string body = R"({"id":"0","resources":[{"id":7,"value":"false"}]})";
  // The two servers keep their own sessions, so the client of each has to log in before it may
  // write.
  ASSERT_EQ(direct.auth(kLogin1, kPassword1).result(), "АВТОРИЗАЦИЯ ПРОЙДЕНА");
  // Both writes end in the same simulator, one through the REST API and one directly. They set the
  // same value, so it does not matter which is evaluated first.
  EXPECT_EQ(relayed.sendReq(kLogin1 + "/26245/0", body, 1).result(),
            direct.sendReq(kLogin1 + "/26245/0", body, 1).result());
  // Reads the value back through the gateway, which shows that the write took effect and that no
  // answer from before it is used.
  EXPECT_EQ(valueAt(relayed.read(kLogin1 + "/26245/0").result(), 7), "false");
}

// The upstream is sent what was checked, never the console's text: an upstream that reads a
// member given twice as its first would otherwise write what the check never saw.
TEST(GatewayServer, AWriteGoesUpstreamAsItsCheckedValues) {
  ScriptedUpstream upstream;
  // The single body serves every write in the table.
  upstream.script({R"({"status":"CHANGED","valid":true,"success":true,"failure":false})"});
  TestServer gateway([&](server::DispatchConfig& c) {
    c.simControl.reset();
    c.controllersUrl = upstream.url();
    c.historyDb = "none";
    c.historyPeriod = {};
  });
  HttpClient client(gateway.port());
  ASSERT_EQ(client.auth(kLogin1, kPassword1).result(), "АВТОРИЗАЦИЯ ПРОЙДЕНА");
  struct Case {
    const char* what;
    std::string body;
    std::string upstream;  // "": refused, nothing sent
  };
  // The accepted bodies show the conversions: the id "0" becomes the number 0, the value 60
  // becomes the text "60" as an integer, and "false" becomes a bare boolean. The resources keep
  // the order in which the console sent them, 7 before 1. In the refused bodies one of the two
  // readings of the repeated member would be a valid write, so the repetition itself has to be
  // noticed.
  const Case cases[] = {
      {"blanks and another member order",
       R"({ "resources": [ {"value": 60, "id": 0} ], "id": "0" })",
       R"({"id":0,"kind":"instance","resources":[{"id":0,"kind":"singleResource","type":"integer","value":"60"}]})"},
      // Written by the console as a text, read as a boolean: the server takes it as such.
      {"the day type", R"({"id":"0","resources":[{"id":7,"value":"false"},{"id":1,"value":5}]})",
       R"({"id":0,"kind":"instance","resources":[{"id":7,"kind":"singleResource","type":"boolean","value":false},{"id":1,"kind":"singleResource","type":"integer","value":"5"}]})"},
      {"resources given twice",
       R"({"id":"0","resources":[{"id":0,"value":9999}],"resources":[{"id":0,"value":60}]})", ""},
      {"a value given twice", R"({"id":"0","resources":[{"id":0,"value":61,"value":60}]})", ""},
      {"the id given twice", R"({"id":"1","id":"0","resources":[{"id":0,"value":60}]})", ""},
  };
  for (const auto& c : cases) {
    // The list of writes grows over the whole table, so each case is measured against the count
    // before it.
    const auto before = upstream.writes().size();
    const auto answer = client.sendReq(kLogin1 + "/26245/0", c.body, 1);
    const auto bodies = upstream.writes();
    if (c.upstream.empty()) {
      EXPECT_EQ(answer.status, 500u) << c.what;
      // The word is looked for because another failure could also give 500, and the case would
      // then pass without the repetition having been found.
      EXPECT_NE(answer.error().find("twice"), std::string::npos) << c.what << ": " << answer.body;
      EXPECT_EQ(bodies.size(), before) << c.what;
    } else {
      EXPECT_EQ(answer.status, 200u) << c.what << ": " << answer.body;
      // An ASSERT and not an EXPECT, because back() on an empty list is undefined.
      ASSERT_EQ(bodies.size(), before + 1) << c.what;
      EXPECT_EQ(bodies.back(), c.upstream) << c.what;
    }
  }
}

TEST(GatewayServer, StartsWhenTheLwm2mServerIsDownAndSaysSo) {
  boost::asio::io_context ioc;
  unsigned short closed = 0;
  {
    // Binding to port 0 finds a free port, and the acceptor closes at the end of this block. The
    // number is then one on which nothing listens, and connections to it are refused.
    boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed = probe.local_endpoint().port();
  }
  const fs::path folder = scratch() / "down";
  fs::create_directories(folder);
  // The user file is written before the process starts, so the controller is known from the
  // beginning.
  server::addUser(folder / "users", kLogin1, kPassword1);
  testsupport::DispatchdProcess dispatchd(
      folder, 0,
      {"--controllers", "http://127.0.0.1:" + std::to_string(closed) + "/api", "--anonymous-read"});
  HttpClient client(dispatchd.port());
  // The client has not logged in, so the read depends on the --anonymous-read option. Getting a
  // reply at all shows that the process started although its upstream was down.
  EXPECT_EQ(client.read(kLogin1 + "/26244/0").result(), sim::notFoundReply());
  EXPECT_NE(dispatchd.logText().find("does not answer"), std::string::npos) << dispatchd.logText();
}

}  // namespace
}  // namespace servertest
