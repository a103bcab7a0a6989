// Whose matter a failed read is: the pool's queue is ours and never a controller's silence, a
// slow or hung endpoint is that controller's, and an LwM2M server that is down or hung is one
// journal event and one line on stderr each way, never an "unreachable" entry per controller.
#include "controller/Objects.h"
#include "history/HistoryStore.h"
#include "history/Recorder.h"
#include "http/HttpListener.h"
#include "lwm2m/RestClient.h"
#include "lwm2m/RestGateway.h"
#include "poller/HistoryPoller.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace servertest {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Fault = server::ControllerGateway::ReadFault;

// A read of any object in the current REST shape: every resource of the catalogue, integers
// as texts.
std::string typedContent(int object, int instance) {
  Json resources = Json::array();
  for (const auto& r : controller::objectInfo(object).resources) {
    Json value = "0";  // no alarm, no flag
    if (r.kind == controller::ValueKind::Boolean) value = false;
    if (r.kind == controller::ValueKind::QuotedText || r.kind == controller::ValueKind::CodedName) {
      value = "x";
    }
    resources.push_back(
        {{"id", r.id},
         {"kind", "singleResource"},
         {"value", value},
         {"type", r.kind == controller::ValueKind::Boolean ? "boolean" : "integer"}});
  }
  return Json{{"status", "CONTENT"},
              {"valid", true},
              {"success", true},
              {"failure", false},
              {"content", {{"kind", "instance"}, {"id", instance}, {"resources", resources}}}}
      .dump();
}

// An LwM2M server in the test. Each endpoint answers after `delay`, or as a device that does
// not answer (504 "Request timeout" after the request's ?timeout), or never (hung); the whole
// server may hang, every request held unanswered, /clients as well.
class Upstream : public server::HttpHandler {
 public:
  enum class Endpoint { Answers, Silent, Hung };

  Upstream()
      : listener_(std::make_shared<server::HttpListener>(ioc_, server::HostPort{"127.0.0.1", 0},
                                                         *this, limits_)) {
    listener_->run();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Upstream() override {
    ioc_.stop();
    thread_.join();
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(listener_->endpoint().port()) + "/api";
  }
  void set(const std::string& login, Endpoint mode) {
    std::lock_guard lock(mutex_);
    modes_[login] = mode;
  }
  std::atomic<bool> hung = false;
  std::atomic<int> delayMs = 0;
  std::atomic<int> inFlight = 0, mostInFlight = 0;

  void handle(server::Request request, const server::tcp::endpoint&, server::Reply reply,
              server::Waiting) override {
    if (hung) {
      std::lock_guard lock(mutex_);
      held_.push_back(reply);
      return;
    }
    std::string target(request.target());
    const auto mark = target.find('?');
    const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
    target = target.substr(0, mark);
    if (target == "/api/clients") {
      return reply(server::jsonResponse(http::status::ok, "[]"));
    }
    // /api/clients/LOGIN/OBJECT/INSTANCE
    std::vector<std::string> parts;
    for (std::size_t at = 1, next; at <= target.size(); at = next + 1) {
      next = std::min(target.find('/', at), target.size());
      parts.push_back(target.substr(at, next - at));
    }
    const std::string login = parts.at(2);
    const int object = std::stoi(parts.at(3)), instance = std::stoi(parts.at(4));
    Endpoint mode;
    {
      std::lock_guard lock(mutex_);
      mode = modes_.count(login) ? modes_[login] : Endpoint::Answers;
      if (mode == Endpoint::Hung) {
        held_.push_back(reply);
        return;
      }
    }
    const int now = ++inFlight;
    for (int most = mostInFlight; now > most && !mostInFlight.compare_exchange_weak(most, now);) {
    }
    auto wait = std::chrono::milliseconds(delayMs.load());
    std::string body = request.method() == http::verb::put
                           ? R"({"status":"CHANGED","valid":true,"success":true,"failure":false})"
                           : typedContent(object, instance);
    auto status = http::status::ok;
    if (mode == Endpoint::Silent) {
      const auto t = query.find("timeout=");
      wait = std::chrono::seconds(t == std::string::npos ? 5 : std::stoi(query.substr(t + 8)));
      status = http::status::gateway_timeout;
      body = "Request timeout";
    }
    auto timer = std::make_shared<server::net::steady_timer>(ioc_, wait);
    timer->async_wait([this, timer, reply, status, body](boost::system::error_code) {
      --inFlight;
      reply(server::jsonResponse(status, body));
    });
  }

 private:
  server::net::io_context ioc_;
  server::HttpLimits limits_;
  std::shared_ptr<server::HttpListener> listener_;
  std::mutex mutex_;
  std::map<std::string, Endpoint> modes_;
  std::vector<server::Reply> held_;
  std::thread thread_;
};

// The client on the test's own thread: runs until n answers are in.
struct ClientRun {
  server::net::io_context ioc;
  std::vector<lwm2m::RestClient::Answer> answers;
  void until(std::size_t n, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (answers.size() < n && std::chrono::steady_clock::now() < end) {
      ioc.run_one_for(50ms);
    }
  }
};

lwm2m::ClientOptions clientOptions(const Upstream& upstream) {
  lwm2m::ClientOptions o;
  o.base = lwm2m::parseBaseUrl(upstream.url());
  return o;
}

TEST(RestClientPool, TheWaitForAConnectionIsNotPartOfTheRequestsTimeout) {
  Upstream upstream;
  upstream.delayMs = 300;
  ClientRun run;
  auto o = clientOptions(upstream);
  o.maxConnections = 1;
  o.timeout = 500ms;  // each answer comes in 300 ms; the second waits 300 ms for the connection
  lwm2m::RestClient client(run.ioc, o);
  for (int i = 0; i < 2; ++i) {
    client.request(http::verb::get, "/clients/k1/26244/0", {},
                   [&](lwm2m::RestClient::Answer a) { run.answers.push_back(std::move(a)); });
  }
  run.until(2);
  ASSERT_EQ(run.answers.size(), 2u);
  for (const auto& a : run.answers) EXPECT_EQ(a.status, 200u) << a.error;
  EXPECT_EQ(upstream.mostInFlight, 1);
}

TEST(RestClientPool, ABusyPoolAnswersBusyEarlyNeverTimeout) {
  Upstream upstream;
  upstream.delayMs = 400;
  ClientRun run;
  auto o = clientOptions(upstream);
  o.maxConnections = 1;
  o.maxQueued = 1;
  o.timeout = 2s;
  o.queueTimeout = 300ms;
  lwm2m::RestClient client(run.ioc, o);
  std::vector<std::chrono::steady_clock::duration> took;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    client.request(http::verb::get, "/clients/k1/26244/0", {}, [&](lwm2m::RestClient::Answer a) {
      took.push_back(std::chrono::steady_clock::now() - start);
      run.answers.push_back(std::move(a));
    });
  }
  run.until(3);
  ASSERT_EQ(run.answers.size(), 3u);
  using Failure = lwm2m::RestClient::Failure;
  // The third finds the queue full: at once. The second waits longer than the queue's budget.
  EXPECT_EQ(run.answers[0].failure, Failure::Busy);
  EXPECT_LT(took[0], 100ms);
  EXPECT_EQ(run.answers[1].failure, Failure::Busy);
  EXPECT_GE(took[1], 250ms);
  EXPECT_EQ(run.answers[2].status, 200u);
  EXPECT_EQ(client.queuedRequests(), 0u);
}

TEST(RestClientPool, IdlePooledConnectionsAreClosed) {
  Upstream upstream;
  ClientRun run;
  auto o = clientOptions(upstream);
  o.idleTimeout = 200ms;
  lwm2m::RestClient client(run.ioc, o);
  client.request(http::verb::get, "/clients", {},
                 [&](lwm2m::RestClient::Answer a) { run.answers.push_back(std::move(a)); });
  run.until(1);
  ASSERT_EQ(run.answers.at(0).status, 200u);
  EXPECT_EQ(client.openConnections(), 1u);
  EXPECT_EQ(client.idleConnections(), 1u);
  run.ioc.run_for(500ms);
  EXPECT_EQ(client.openConnections(), 0u);
  EXPECT_EQ(client.idleConnections(), 0u);
}

// The poller with a recorder on a journal of its own.
struct PolledHistory {
  explicit PolledHistory(const std::string& name)
      : folder(testsupport::freshScratchFolder("kaldora-upstream-" + name)),
        store(history::HistoryStore::open("sqlite:" + (folder / "history.db").string())),
        recorder(*store) {}
  std::vector<history::JournalEntry> journal() {
    store->flush();
    return store->journal({});
  }
  std::size_t count(int kind) {
    std::size_t n = 0;
    for (const auto& entry : journal()) n += entry.kind == kind;
    return n;
  }
  fs::path folder;
  std::unique_ptr<history::HistoryStore> store;
  history::Recorder recorder;
};

std::string describe(const std::vector<history::JournalEntry>& journal) {
  std::string text;
  for (const auto& e : journal) {
    text += e.controller + " kind " + std::to_string(e.kind) + (e.cleared ? " cleared" : "") + "\n";
  }
  return text;
}

std::vector<std::string> logins(int n) {
  std::vector<std::string> names;
  for (int i = 1; i <= n; ++i) names.push_back("k" + std::to_string(i));
  return names;
}

lwm2m::GatewayOptions gatewayOptions(const std::string& url, std::chrono::milliseconds timeout) {
  lwm2m::GatewayOptions o;
  o.url = url;
  o.timeout = timeout;
  o.fresh = 0ms;
  return o;
}

TEST(UpstreamHealth, ASlowOrHungEndpointIsThatControllersMatter) {
  Upstream upstream;
  upstream.set("k1", Upstream::Endpoint::Silent);  // the server answers 504 after ?timeout
  upstream.set("k2", Upstream::Endpoint::Hung);    // the server never answers for it
  const auto names = logins(6);
  lwm2m::RestGateway gateway(names, gatewayOptions(upstream.url(), 2s));
  PolledHistory history("endpoint");
  server::HistoryPoller poller(gateway, names, &history.recorder, 0ms);
  testing::internal::CaptureStderr();
  poller.pollAll();
  poller.pollAll();
  const std::string said = testing::internal::GetCapturedStderr();
  const auto journal = history.journal();
  std::set<std::string> unreachable;
  for (const auto& entry : journal) {
    EXPECT_NE(entry.kind, history::kUpstreamSilentKind) << entry.controller;
    if (entry.kind == history::kUnreachableKind) unreachable.insert(entry.controller);
  }
  EXPECT_EQ(unreachable, (std::set<std::string>{"k1", "k2"}));
  EXPECT_TRUE(gateway.upstreamAnswering());
  EXPECT_EQ(said.find("does not answer"), std::string::npos) << said;
  const auto status = poller.status();
  EXPECT_FALSE(status.at("k1").reachable);
  EXPECT_TRUE(status.at("k3").reachable);
  poller.stop();
}

TEST(UpstreamHealth, AHungLwm2mServerIsOneEventNotOnePerController) {
  Upstream upstream;
  const auto names = logins(20);
  lwm2m::RestGateway gateway(names, gatewayOptions(upstream.url(), 1s));
  PolledHistory history("hung");
  server::HistoryPoller poller(gateway, names, &history.recorder, 0ms);
  const auto allReachable = [&] {
    for (const auto& [name, status] : poller.status()) {
      if (!status.reachable) return false;
    }
    return true;
  };
  // Every controller answers first (on a loaded machine a first read may be slow).
  for (int round = 0; round < 5 && (round == 0 || !allReachable()); ++round) poller.pollAll();
  ASSERT_TRUE(allReachable());
  const auto before = history.journal().size();
  // Unreachable entries still open, and the LwM2M server's entries.
  const auto open101 = [&] {
    std::size_t n = 0;
    for (const auto& e : history.journal()) n += e.kind == history::kUnreachableKind && !e.cleared;
    return n;
  };
  const auto server = [&] {
    std::vector<history::JournalEntry> found;
    for (const auto& e : history.journal()) {
      if (e.kind == history::kUpstreamSilentKind) found.push_back(e);
    }
    return found;
  };

  testing::internal::CaptureStderr();
  upstream.hung = true;
  for (int round = 0; round < 3; ++round) poller.pollAll();
  EXPECT_FALSE(gateway.upstreamAnswering());
  EXPECT_EQ(open101(), 0u) << describe(history.journal());
  EXPECT_EQ(history.journal().size(), before + 1) << describe(history.journal());
  auto outage = server();
  ASSERT_EQ(outage.size(), 1u) << describe(history.journal());
  EXPECT_EQ(outage[0].controller, history::kLwm2mServerEntry);
  EXPECT_FALSE(outage[0].cleared);
  // The tiles keep what they last knew: nothing was learnt of the controllers.
  EXPECT_TRUE(allReachable());

  upstream.hung = false;
  poller.pollAll();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(gateway.upstreamAnswering());
  outage = server();
  ASSERT_EQ(outage.size(), 1u) << describe(history.journal()) << said;
  EXPECT_TRUE(outage[0].cleared);
  EXPECT_EQ(open101(), 0u) << describe(history.journal());
  // Once when it failed, once when it was back.
  const auto first = said.find("does not answer");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("does not answer", first + 1), std::string::npos) << said;
  const auto back = said.find("answers again");
  ASSERT_NE(back, std::string::npos) << said;
  EXPECT_EQ(said.find("answers again", back + 1), std::string::npos) << said;
  poller.stop();
}

TEST(UpstreamHealth, ALwm2mServerThatRefusesConnectionsIsOneEvent) {
  unsigned short closed = 0;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed = probe.local_endpoint().port();
  }
  const auto names = logins(10);
  lwm2m::RestGateway gateway(
      names, gatewayOptions("http://127.0.0.1:" + std::to_string(closed) + "/api", 1s));
  PolledHistory history("refused");
  server::HistoryPoller poller(gateway, names, &history.recorder, 0ms);
  testing::internal::CaptureStderr();
  poller.pollAll();
  poller.pollAll();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(history.count(history::kUnreachableKind), 0u);
  EXPECT_EQ(history.count(history::kUpstreamSilentKind), 1u);
  const auto first = said.find("does not answer");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("does not answer", first + 1), std::string::npos) << said;
  poller.stop();
}

// The case that once gave false "unreachable" entries: an upstream that answers every request
// in 2 s, 100 consoles and the poller on 100 controllers, a pool of 32. Requests beyond what
// the pool carries are answered "busy", never taken as the controllers' silence.
TEST(UpstreamHealth, ASlowUpstreamUnderManySessionsGivesNoFalseUnreachable) {
  Upstream upstream;
  upstream.delayMs = 2000;
  const auto names = logins(100);
  auto options = gatewayOptions(upstream.url(), 3s);
  options.maxConnections = 32;
  lwm2m::RestGateway gateway(names, options);
  PolledHistory history("slow");
  server::HistoryPoller poller(gateway, names, &history.recorder, 0ms);
  std::atomic<int> consoleReads = 0, consoleAnswered = 0;
  std::atomic<bool> stop = false;
  std::vector<std::thread> consoles;
  for (int c = 0; c < 100; ++c) {
    consoles.emplace_back([&, c] {
      // Each console on its own controller's boiler settings, a read a second.
      while (!stop) {
        const auto text = gateway.read(names[static_cast<std::size_t>(c)], 26245, 0,
                                       "console" + std::to_string(c));
        ++consoleReads;
        consoleAnswered += text.find("CONTENT") != std::string::npos;
        std::this_thread::sleep_for(1s);
      }
    });
  }
  testing::internal::CaptureStderr();
  poller.pollAll();
  stop = true;
  for (auto& console : consoles) console.join();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(history.count(history::kUnreachableKind), 0u);
  EXPECT_EQ(history.count(history::kUpstreamSilentKind), 0u);
  EXPECT_TRUE(gateway.upstreamAnswering());
  EXPECT_EQ(said.find("does not answer"), std::string::npos) << said;
  // The pool's 32, and some more: a health probe past the queue, and answers still under way
  // on connections our own timeout closed (more of them on a loaded machine: 42 seen once).
  // A pool that did not bound its connections would have one a console, over 100.
  EXPECT_LE(upstream.mostInFlight, 48);
  EXPECT_GT(consoleAnswered.load(), 0);
  std::cout << "console reads " << consoleReads << ", answered " << consoleAnswered << std::endl;
  poller.stop();
}

}  // namespace
}  // namespace servertest
