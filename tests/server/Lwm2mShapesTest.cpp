// The gateway against both REST shapes an LwM2M server may speak: the current one, as the
// built-in simulator's --serve-lwm2m-rest gives it (every node with kind, every single resource
// with type, integers as texts, replace honoured, 400 for an unregistered endpoint), and the
// older one (no kind or type, numbers as numbers, 404 for an unregistered endpoint), as a small
// fake in this test gives it. The console sees the same bytes through either.
#include "HttpClient.h"
#include "TestServer.h"

#include "http/HttpListener.h"
#include "link/ExchangeFormat.h"
#include "sim/Reply.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace servertest {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
namespace http = boost::beast::http;

// Wednesday, 6 March 2024, 08:15:30: the simulator's clock stands still.
std::chrono::local_seconds fixedTime() {
  using namespace std::chrono;
  return local_days{year{2024} / March / 6} + hours{8} + minutes{15} + seconds{30};
}

server::Response plain(http::status status, std::string text) {
  server::Response response{status, 11};
  response.set(http::field::content_type, "text/plain");
  response.body() = std::move(text);
  return response;
}

// An LwM2M server of the older REST shape on loopback: its devices are the simulator's, asked
// through the simulator's current-shape API, and every answer is turned into the older shape:
// reads without kind and type, numbers as numbers; an unregistered endpoint answered 404; a
// write taken with or without types (a value's type then read from the JSON).
class OlderShapeServer : public server::HttpHandler {
 public:
  explicit OlderShapeServer(unsigned short currentShapePort)
      : upstream_(currentShapePort),
        listener_(std::make_shared<server::HttpListener>(ioc_, server::HostPort{"127.0.0.1", 0},
                                                         *this, limits_)) {
    listener_->run();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~OlderShapeServer() override {
    ioc_.stop();
    thread_.join();
    for (auto& worker : workers_) worker.join();
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(listener_->endpoint().port()) + "/api";
  }

  // The value of resource 0 in every read answer, when set: a value of the wrong kind.
  void corruptFirstValue(Json value) {
    std::lock_guard lock(mutex_);
    corrupt_ = std::move(value);
  }

  void handle(server::Request request, const server::tcp::endpoint&, server::Reply reply,
              server::Waiting) override {
    // The device may take seconds to answer: each request on a thread of its own.
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, request = std::move(request), reply] { reply(answer(request)); });
  }

 private:
  server::Response answer(const server::Request& request) {
    std::string target(request.target());
    target = target.substr(0, target.find('?'));
    std::string body;
    std::string query = "?timeout=2";
    if (request.method() == http::verb::put) {
      // The older servers wrote what the body names and left the rest.
      query += "&replace=false";
      auto written = Json::parse(request.body());
      for (auto& resource : written["resources"]) {
        if (resource.contains("type")) continue;
        const auto& value = resource["value"];
        resource["type"] = value.is_boolean()  ? "boolean"
                           : value.is_string() ? "string"
                                               : "integer";
      }
      body = written.dump();
    }
    Answer current;
    {
      HttpClient client(upstream_);
      client.contentType = "application/json";
      current = client.request(request.method(), target + query, body);
    }
    if (current.status == 400 && current.body.starts_with("no registered client")) {
      return plain(http::status::not_found, current.body);
    }
    if (current.status != 200)
      return plain(static_cast<http::status>(current.status), current.body);
    auto json = Json::parse(current.body);
    if (json.contains("content")) {
      Json resources = Json::array();
      for (const auto& resource : json["content"]["resources"]) {
        Json value = resource["value"];
        if (resource["type"] == "integer") value = std::stoll(value.get<std::string>());
        resources.push_back({{"id", resource["id"]}, {"value", std::move(value)}});
      }
      {
        std::lock_guard lock(mutex_);
        if (corrupt_) resources[0]["value"] = *corrupt_;
      }
      json["content"] = Json{{"id", json["content"]["id"]}, {"resources", std::move(resources)}};
    }
    return server::jsonResponse(http::status::ok, json.dump());
  }

  const unsigned short upstream_;
  server::net::io_context ioc_;
  server::HttpLimits limits_;
  std::shared_ptr<server::HttpListener> listener_;
  std::mutex mutex_;
  std::optional<Json> corrupt_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

// A server with the simulator and its current-shape REST API.
std::unique_ptr<TestServer> simulatorServer() {
  return std::make_unique<TestServer>([](server::DispatchConfig& c) {
    c.lwm2mRest = server::HostPort{"127.0.0.1", 0};
    c.simClock = fixedTime;
    c.historyDb = "none";
    c.historyPeriod = {};
  });
}

std::unique_ptr<TestServer> gatewayServer(const std::string& url) {
  return std::make_unique<TestServer>([&](server::DispatchConfig& c) {
    c.simControl.reset();
    c.controllersUrl = url;
    c.controllersFresh = {};  // every read asks the LwM2M server
    c.historyDb = "none";
    c.historyPeriod = {};
  });
}

const char* const kEveryObject[] = {"/26243/0", "/26244/0", "/26245/0", "/26246/1",
                                    "/26246/2", "/26246/3", "/26246/4", "/26246/5",
                                    "/26247/1", "/26248/1", "/26249/1"};

// What each settings dialog of the console writes, as the console writes it.
struct DialogWrite {
  const char* dialog;
  std::string text;
  std::string body;
};

std::vector<DialogWrite> everyDialogWrite(int step) {
  namespace ex = serverlink::exchange;
  const std::array<int, 4> circuit{50 + step, 30 + step, 3, 7};
  const std::array<int, 5> daily{130 + step, 6, 30, 22, 15};
  const std::array<int, 7> weekly{190 + step, 1, 2, 3, 4, 6, 7};
  return {
      {"boiler circuit", "/26245/0", ex::boilerCircuitBody(60 + step, 5 + step)},
      {"day type", "/26245/0", ex::dayTypeBody(step % 2 == 0)},
      {"circuit 3", "/26246/3", ex::circuitSettingsBody(circuit)},
      {"daily change 1", "/26247/1", ex::dailyChangeBody(daily)},
      {"daily change 2", "/26248/1", ex::dailyChangeBody(daily)},
      {"weekly change", "/26249/1", ex::weeklyChangeBody(weekly)},
  };
}

TEST(Lwm2mShapes, TheConsoleSeesTheSameBytesThroughEitherShape) {
  const auto simulator = simulatorServer();
  const OlderShapeServer older(simulator->lwm2mRestPort());
  const std::pair<const char*, std::string> shapes[] = {
      {"current", "http://127.0.0.1:" + std::to_string(simulator->lwm2mRestPort()) + "/api"},
      {"older", older.url()},
  };
  HttpClient direct(simulator->port());
  ASSERT_EQ(direct.auth(kLogin1, kPassword1).result(), "АВТОРИЗАЦИЯ ПРОЙДЕНА");
  int step = 0;
  for (const auto& [shape, url] : shapes) {
    const auto gateway = gatewayServer(url);
    HttpClient relayed(gateway->port());
    for (const char* text : kEveryObject) {
      const auto reply = relayed.read(kLogin1 + text).result();
      EXPECT_EQ(reply, direct.read(kLogin1 + text).result()) << shape << " " << text;
      EXPECT_NE(reply, sim::notFoundReply()) << shape << " " << text;
    }
    ASSERT_EQ(relayed.auth(kLogin1, kPassword1).result(), "АВТОРИЗАЦИЯ ПРОЙДЕНА");
    for (const auto& write : everyDialogWrite(++step)) {
      const auto through = relayed.sendReq(kLogin1 + write.text, write.body, 1);
      ASSERT_EQ(through.status, 200u) << shape << " " << write.dialog << ": " << through.body;
      // The same write straight to the simulator: the same result line, the same values.
      EXPECT_EQ(through.result(), direct.sendReq(kLogin1 + write.text, write.body, 1).result())
          << shape << " " << write.dialog;
      EXPECT_NE(through.result().find("CHANGED"), std::string::npos) << through.result();
      EXPECT_EQ(relayed.read(kLogin1 + write.text).result(),
                direct.read(kLogin1 + write.text).result())
          << shape << " " << write.dialog << " read back";
    }
    // An unregistered endpoint: 400 in the current shape, 404 in the older; a controller that
    // does not answer either way.
    ASSERT_EQ(simulator->control(kLogin2, {{"registered", false}}), 200u);
    EXPECT_EQ(relayed.read(kLogin2 + "/26244/0").result(), sim::notFoundReply()) << shape;
    ASSERT_EQ(simulator->control(kLogin2, {{"registered", true}}), 200u);
  }
}

TEST(Lwm2mShapes, AValueOfTheWrongKindIsNotASuccessfulRead) {
  const auto simulator = simulatorServer();
  OlderShapeServer older(simulator->lwm2mRestPort());
  const auto gateway = gatewayServer(older.url());
  HttpClient relayed(gateway->port());
  ASSERT_NE(relayed.read(kLogin1 + "/26245/0").result(), sim::notFoundReply());
  older.corruptFirstValue("abc");  // the boiler's set temperature, an integer
  EXPECT_EQ(relayed.read(kLogin1 + "/26245/0").result(), sim::notFoundReply());
  older.corruptFirstValue(1.5);
  EXPECT_EQ(relayed.read(kLogin1 + "/26246/1").result(), sim::notFoundReply());
  older.corruptFirstValue(61);  // a number for the clock's date, a text
  EXPECT_EQ(relayed.read(kLogin1 + "/26243/0").result(), sim::notFoundReply());
}

// The simulator's REST API as a current server answers, straight.
TEST(Lwm2mShapes, TheSimulatorSpeaksTheCurrentShape) {
  const auto simulator = simulatorServer();
  HttpClient rest(simulator->lwm2mRestPort());
  rest.contentType = "application/json";
  const std::string k1 = "/api/clients/" + kLogin1;

  const auto read = rest.request(http::verb::get, k1 + "/26245/0?format=TLV&timeout=2", "");
  ASSERT_EQ(read.status, 200u) << read.body;
  const auto answer = nlohmann::json::parse(read.body);
  EXPECT_EQ(answer["status"], "CONTENT");
  EXPECT_EQ(answer["content"]["kind"], "instance");
  for (const auto& resource : answer["content"]["resources"]) {
    EXPECT_EQ(resource["kind"], "singleResource") << resource;
    const auto& type = resource["type"];
    if (type == "integer") {
      EXPECT_TRUE(resource["value"].is_string()) << resource;
    } else if (type == "boolean") {
      EXPECT_TRUE(resource["value"].is_boolean()) << resource;
    }
  }
  EXPECT_EQ(answer["content"]["resources"][0],
            (nlohmann::json{
                {"id", 0}, {"kind", "singleResource"}, {"type", "integer"}, {"value", "75"}}));
  EXPECT_EQ(rest.request(http::verb::get, k1 + "/26245/0?format=NOPE", "").status, 400u);

  const auto put = [&](const std::string& query, const std::string& body) {
    return rest.request(http::verb::put, k1 + "/26245/0" + query, body);
  };
  const std::string one =
      R"({"id":0,"kind":"instance","resources":[{"id":0,"kind":"singleResource","type":"integer","value":"62"}]})";
  const std::string all =
      R"({"id":0,"kind":"instance","resources":[{"id":0,"kind":"singleResource","type":"integer","value":"63"},{"id":1,"kind":"singleResource","type":"integer","value":5},{"id":7,"kind":"singleResource","type":"boolean","value":true}]})";
  const std::string changed = R"({"status":"CHANGED","valid":true,"success":true,"failure":false})";
  // A Write-Replace that leaves out resources the device's instance has is refused as the
  // device refuses it (4.00); a partial update, or a replace of them all, is taken.
  const auto refused = put("", one);
  EXPECT_EQ(refused.status, 200u);
  const auto refusal = nlohmann::json::parse(refused.body);
  EXPECT_EQ(refusal["status"], "BAD_REQUEST") << refused.body;
  EXPECT_EQ(refusal["success"], false);
  EXPECT_EQ(refusal["failure"], true);
  EXPECT_EQ(put("?replace=true", one).body, refused.body);
  EXPECT_EQ(valueAt(HttpClient(simulator->port()).read(kLogin1 + "/26245/0").result(), 0), "75")
      << "the refused write changed nothing";
  EXPECT_EQ(put("?replace=false", one).body, changed);
  EXPECT_EQ(put("", all).body, changed);
  EXPECT_EQ(put("?replace=false",
                R"({"id":0,"resources":[{"id":0,"kind":"singleResource","value":"62"}]})")
                .status,
            400u)
      << "a single resource without type";
  EXPECT_EQ(
      nlohmann::json::parse(
          put("?replace=false", R"({"id":0,"resources":[{"id":0,"type":"string","value":"x"}]})")
              .body)["status"],
      "BAD_REQUEST")
      << "a text for an integer resource";

  const auto unregistered = rest.request(http::verb::get, "/api/clients/nobody/26245/0", "");
  EXPECT_EQ(unregistered.status, 400u);
  EXPECT_EQ(unregistered.body, "no registered client with id 'nobody'");

  ASSERT_EQ(simulator->control(kLogin1, {{"reachable", false}}), 200u);
  const auto started = std::chrono::steady_clock::now();
  const auto silent = rest.request(http::verb::get, k1 + "/26245/0?timeout=1", "");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(silent.status, 504u);
  EXPECT_EQ(silent.body, "Request timeout");
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 3s) << "?timeout bounds the wait";
}

}  // namespace
}  // namespace servertest
