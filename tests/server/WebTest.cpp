// The web overview's API against a real server: logins, cookies, CSRF, who sees what.
#include "HttpClient.h"
#include "TestServer.h"
#include "history/HistoryStore.h"
#include "history/PostgresConnection.h"
#include "history/SqliteConnection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace servertest {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// The server polls every 4 s by default; the tests poll fast.
void fastPolls(server::DispatchConfig& config) { config.historyPeriod = 100ms; }

// A browser: keeps the cookie and the CSRF token of its login.
struct Browser {
  explicit Browser(unsigned short port, const std::string& localAddress = "")
      : client(port, localAddress) {
    client.contentType = "application/x-www-form-urlencoded";
  }
  // As the page does: the login form's token first, then the login carrying it.
  Answer login(const std::string& name, const std::string& password) {
    const auto token = get("/api/login");
    client.headers["Cookie"] = token.setCookie.substr(0, token.setCookie.find(';'));
    client.headers["X-CSRF-Token"] = token.json().at("token").get<std::string>();
    const auto answer =
        client.request(http::verb::post, "/api/login", "login=" + name + "&password=" + password);
    if (answer.status == 200) {
      const auto& cookie = answer.setCookie;
      client.headers["Cookie"] = cookie.substr(0, cookie.find(';'));
      csrf = answer.json().at("csrf").get<std::string>();
    }
    return answer;
  }
  Answer get(const std::string& target) { return client.request(http::verb::get, target, ""); }
  Answer post(const std::string& target, const std::string& body, bool withToken = true) {
    if (withToken) {
      client.headers["X-CSRF-Token"] = csrf;
    } else {
      client.headers.erase("X-CSRF-Token");
    }
    return client.request(http::verb::post, target, body);
  }
  HttpClient client;
  std::string csrf;
};

// Waits until the tiles of the browser's view satisfy done.
template <typename Done>
nlohmann::json waitForTiles(Browser& browser, Done done) {
  nlohmann::json tiles;
  for (int i = 0; i < 100; ++i) {
    tiles = browser.get("/api/tiles").json();
    if (done(tiles)) return tiles;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "tiles never became as expected: " << tiles.dump();
  return tiles;
}

TEST(Web, LoginSetsAStrictHttpOnlyCookieAndAWrongPasswordDoesNot) {
  TestServer server(fastPolls);
  Browser browser(server.port());
  const auto refused = browser.login(kLogin1, "wrong");
  EXPECT_EQ(refused.status, 401u);
  EXPECT_TRUE(refused.setCookie.empty());
  EXPECT_EQ(browser.get("/api/tiles").status, 401u);  // no session without a login

  const auto answer = browser.login(kLogin1, kPassword1);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_NE(answer.setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(answer.setCookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(answer.setCookie.find("Secure"), std::string::npos);  // plain HTTP here
  EXPECT_EQ(answer.json()["controllers"], nlohmann::json::array({kLogin1}));
  EXPECT_EQ(browser.get("/api/session").json()["login"], kLogin1);
  // The page itself is served at / with headers that keep it out of frames.
  const auto page = browser.get("/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.contentType.find("text/html"), std::string::npos);

  ASSERT_EQ(browser.post("/api/logout", "").status, 200u);
  EXPECT_EQ(browser.get("/api/tiles").status, 401u);
}

TEST(Web, ALoginHoldsAtMostItsShareOfSessionsTheLeastRecentlyUsedEnds) {
  TestServer server([](server::DispatchConfig& c) { c.webSessionsPerLogin = 2; });
  std::vector<std::unique_ptr<Browser>> browsers;
  for (int i = 0; i < 3; ++i) {
    browsers.push_back(std::make_unique<Browser>(server.port()));
    ASSERT_EQ(browsers.back()->login(kLogin1, kPassword1).status, 200u);
  }
  EXPECT_EQ(browsers[0]->get("/api/session").status, 401u);
  for (int i : {1, 2}) EXPECT_EQ(browsers[i]->get("/api/session").status, 200u) << i;
  Browser chief(server.port());
  EXPECT_EQ(chief.login(kSupervisor, kSupervisorPassword).status, 200u);
}

TEST(Web, AThrottledAddressIsToldTheServerIsBusy) {
  TestServer server([](server::DispatchConfig& c) { c.loginRefusalsPerAddress = 2; });
  Browser browser(server.port());
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(browser.login("x" + std::to_string(i), "wrong").status, 401u);
  const auto throttled = browser.login(kLogin1, kPassword1);
  EXPECT_EQ(throttled.status, 429u);
  EXPECT_EQ(throttled.error(), "Сервер перегружен, повторите позже");
  EXPECT_EQ(Browser(server.port(), "127.1.0.1").login(kLogin1, kPassword1).status, 200u);
}
TEST(Web, ALoginWithoutItsFormTokenIsRefused) {
  TestServer server(fastPolls);
  Browser browser(server.port());
  const auto first = browser.get("/api/login");
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(first.setCookie.find("kaldora_login=" + first.json()["token"].get<std::string>()), 0u);
  EXPECT_NE(first.setCookie.find("HttpOnly; SameSite=Strict"), std::string::npos);
  const std::string cookie = first.setCookie.substr(0, first.setCookie.find(';'));
  const std::string token = first.json()["token"];
  const std::string other = browser.get("/api/login").json()["token"];

  // What another site's form or script could send: no token, a guessed one, one without the
  // cookie, or a token of its own that is not the one in the cookie.
  struct Case {
    const char* what;
    std::string cookie, token;
  } cases[] = {
      {"neither", "", ""},
      {"cookie only", cookie, ""},
      {"token only", "", token},
      {"wrong token", cookie, std::string(token.size(), '0')},
      {"another login's token", cookie, other},
      {"empty cookie and token", "kaldora_login=", ""},
  };
  for (const auto& c : cases) {
    HttpClient client(server.port());
    client.contentType = "application/x-www-form-urlencoded";
    if (!c.cookie.empty()) client.headers["Cookie"] = c.cookie;
    if (!c.token.empty()) client.headers["X-CSRF-Token"] = c.token;
    const auto answer = client.request(http::verb::post, "/api/login",
                                       "login=" + kLogin1 + "&password=" + kPassword1);
    EXPECT_EQ(answer.status, 403u) << c.what;
    EXPECT_NE(answer.error().find("токен входа"), std::string::npos) << c.what;
    EXPECT_TRUE(answer.setCookie.empty()) << c.what;
  }
  EXPECT_NE(server.auditText().find("login token missing or wrong"), std::string::npos);
  // Refusals for the token are no password guesses: the login is not locked out by them.
  EXPECT_EQ(browser.login(kLogin1, kPassword1).status, 200u);
}

TEST(Web, LockoutAfterFiveRefusalsAlsoHoldsForTheConsole) {
  TestServer server(fastPolls);
  Browser browser(server.port());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(browser.login(kLogin2, "guess").status, 401u);
  // Locked for this address: the right password is refused too, on the web and the console.
  EXPECT_EQ(browser.login(kLogin2, kPassword2).status, 401u);
  HttpClient console(server.port());
  EXPECT_EQ(console.auth(kLogin2, kPassword2).result(), "АВТОРИЗАЦИЯ НЕ ПРОЙДЕНА");
  // Another address is not locked out by this one's guesses.
  Browser other(server.port(), "127.0.0.2");
  EXPECT_EQ(other.login(kLogin2, kPassword2).status, 200u);
  EXPECT_NE(server.auditText().find(R"("method":"web.login")"), std::string::npos);
}

TEST(Web, ChangesWithoutTheCsrfTokenAreRefused) {
  TestServer server(fastPolls);
  Browser browser(server.port());
  ASSERT_EQ(browser.login(kSupervisor, kSupervisorPassword).status, 200u);
  ASSERT_EQ(server.control(kLogin1, {{"alarmBits", 4}}), 200u);
  nlohmann::json journal;
  for (int i = 0; i < 100 && journal.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    journal = browser.get("/api/journal?controller=" + kLogin1).json();
  }
  ASSERT_FALSE(journal.empty());
  const auto id = journal[0]["id"].get<long long>();
  const std::string body = nlohmann::json{{"id", id}}.dump();
  EXPECT_EQ(browser.post("/api/acknowledge", body, false).status, 403u);
  browser.csrf = std::string(browser.csrf.size(), '0');
  EXPECT_EQ(browser.post("/api/acknowledge", body).status, 403u);
  EXPECT_EQ(browser.post("/api/logout", "", false).status, 403u);
  // Still unacknowledged after the refusals.
  EXPECT_EQ(browser.get("/api/journal?controller=" + kLogin1).json()[0]["state"], "unacknowledged");
}

TEST(Web, AControllerLoginSeesOnlyItsController) {
  TestServer server(fastPolls);
  ASSERT_EQ(server.control(kLogin2, {{"alarmBits", 4}}), 200u);
  Browser browser(server.port());
  ASSERT_EQ(browser.login(kLogin1, kPassword1).status, 200u);
  const auto tiles = waitForTiles(browser, [](const auto& t) { return t[0]["polled"] == true; });
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0]["controller"], kLogin1);
  EXPECT_EQ(browser.get("/api/journal?controller=" + kLogin2).status, 403u);
  EXPECT_EQ(browser.get("/api/temperatures?controller=" + kLogin2).status, 403u);
  EXPECT_EQ(browser.get("/api/journal.csv?controller=" + kLogin2).status, 403u);
  // Without a filter the journal is its own controller's, which has no alarm.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(browser.get("/api/journal").json(), nlohmann::json::array());
}

// The pages' queries on each history back end: a SQLite file beside the users file, or a
// fresh database of the PostgreSQL server that with-postgres.sh started (ctest runs these
// as server_WebTest_postgresql).
class WebHistory : public testing::TestWithParam<std::string> {
 protected:
  std::function<void(server::DispatchConfig&)> backend() {
    std::string connection;
    if (GetParam() == "postgresql") {
      const char* url = std::getenv("KALDORA_TEST_POSTGRES");
      if (!url) {
        ADD_FAILURE() << "KALDORA_TEST_POSTGRES is not set: run through "
                         "tests/history/with-postgres.sh (ctest does)";
      } else {
        static int count = 0;
        const std::string name =
            "web_" + std::to_string(::getpid()) + "_" + std::to_string(count++);
        history::PostgresConnection(url).execute("CREATE DATABASE " + name);
        const std::string server(url);
        connection = server.substr(0, server.rfind('/') + 1) + name;
      }
    }
    connection_ = connection;
    return [connection](server::DispatchConfig& config) {
      fastPolls(config);
      config.historyDb = connection;  // empty: SQLite beside the users file
    };
  }
  // The history the server of the test uses, for a second writer.
  std::unique_ptr<history::HistoryStore> history(const TestServer& server) const {
    return history::HistoryStore::open(
        connection_.empty() ? "sqlite:" + (server.dir / "history.db").string() : connection_);
  }

  std::string connection_;
};

TEST_P(WebHistory, SupervisorSeesAlarmsOfAllAndAcknowledgesThem) {
  TestServer server(backend());
  Browser browser(server.port());
  ASSERT_EQ(browser.login(kSupervisor, kSupervisorPassword).status, 200u);
  ASSERT_EQ(server.control(kLogin2, {{"alarmBits", 4}}), 200u);
  const auto tiles =
      waitForTiles(browser, [](const auto& t) { return t.size() == 2 && t[1]["alarmCount"] == 1; });
  EXPECT_EQ(tiles[0]["controller"], kLogin1);
  EXPECT_EQ(tiles[1]["alarms"][0]["text"], "Авария давления");
  EXPECT_EQ(tiles[1]["alarms"][0]["priority"], "high");
  EXPECT_TRUE(tiles[1]["reachable"].get<bool>());

  // The tile shows what the poller read; the journal follows once the batch is written.
  nlohmann::json journal;
  for (int i = 0; i < 100 && journal.empty(); ++i) {
    journal = browser.get("/api/journal?state=unacknowledged").json();
    if (journal.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["controller"], kLogin2);
  const auto id = journal[0]["id"].get<long long>();
  ASSERT_EQ(browser.post("/api/acknowledge", nlohmann::json{{"id", id}}.dump()).status, 200u);
  const auto entry = browser.get("/api/journal?controller=" + kLogin2).json()[0];
  EXPECT_EQ(entry["state"], "acknowledged");
  EXPECT_EQ(entry["acknowledgedBy"], kSupervisor);
  // Acknowledged once only.
  EXPECT_EQ(browser.post("/api/acknowledge", nlohmann::json{{"id", id}}.dump()).status, 404u);

  const auto csv = browser.get("/api/journal.csv");
  EXPECT_NE(csv.contentType.find("text/csv"), std::string::npos);
  EXPECT_NE(csv.body.find("Авария давления"), std::string::npos);
  const auto chart = browser.get("/api/temperatures?controller=" + kLogin1 + "&range=7d");
  ASSERT_EQ(chart.status, 200u) << chart.body;
  EXPECT_FALSE(chart.json()["points"].empty());
}

TEST_P(WebHistory, UnreachableControllerTileIsLostAndKeepsItsLastKnownAlarm) {
  TestServer server(backend());
  Browser browser(server.port());
  ASSERT_EQ(browser.login(kLogin1, kPassword1).status, 200u);
  ASSERT_EQ(server.control(kLogin1, {{"alarmBits", 4}}), 200u);
  waitForTiles(browser, [](const auto& t) { return !t[0]["alarms"].empty(); });
  ASSERT_EQ(server.control(kLogin1, {{"reachable", false}}), 200u);
  // Lost: the alarm it last had stays, marked last known, and the loss has its journal entry.
  const auto tiles = waitForTiles(browser, [](const auto& t) {
    return t[0]["reachable"] == false && t[0]["lost"].is_object() &&
           !t[0]["alarms"][0]["since"].is_null();
  });
  EXPECT_EQ(tiles[0]["alarms"][0]["text"], "Авария давления");
  EXPECT_TRUE(tiles[0]["lastKnown"].get<bool>());
  EXPECT_EQ(tiles[0]["lost"]["text"], "Контроллер не отвечает");
  EXPECT_EQ(tiles[0]["unacknowledged"], 2);
  const auto journal = browser.get("/api/journal").json();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["kind"], 101);
}

// The tiles take from the journal since when each alarm stands and who acknowledged it, also for
// a controller not read since the server started; the clock's silence is shown, and a kind
// without a message is no alarm.
TEST_P(WebHistory, TilesTellSinceWhenAndWhoAcknowledged) {
  const auto tweak = backend();
  TestServer server([&](server::DispatchConfig& config) {
    tweak(config);
    config.historyPeriod = 0ms;  // no polls: the tiles have only the journal
  });
  const history::Time t0{std::chrono::milliseconds(1'800'000'000'000)};
  const auto t1 = t0 + std::chrono::minutes(5);
  {
    const auto store = history(server);
    store->record({{kLogin1, 3, true, t0},
                   {kLogin1, 13, true, t0},
                   {kLogin2, history::kClockSilentKind, true, t1}});
    ASSERT_TRUE(store->flush());
  }
  Browser browser(server.port());
  ASSERT_EQ(browser.login(kSupervisor, kSupervisorPassword).status, 200u);
  const auto open = browser.get("/api/journal?controller=" + kLogin1 + "&state=unacknowledged");
  ASSERT_EQ(open.json().size(), 2u);
  const auto pressure = open.json()[0]["kind"] == 3 ? open.json()[0] : open.json()[1];
  ASSERT_EQ(browser.post("/api/acknowledge", nlohmann::json{{"id", pressure["id"]}}.dump()).status,
            200u);

  const auto tiles = browser.get("/api/tiles").json();
  ASSERT_EQ(tiles.size(), 2u);
  ASSERT_EQ(tiles[0]["alarms"].size(), 1u) << tiles[0];  // kind 13 is not shown
  const auto alarm = tiles[0]["alarms"][0];
  EXPECT_EQ(alarm["kind"], 3);
  EXPECT_EQ(alarm["since"], t0.time_since_epoch().count());
  EXPECT_EQ(alarm["acknowledgedBy"], kSupervisor);
  EXPECT_FALSE(alarm["acknowledged"].is_null());
  EXPECT_EQ(tiles[0]["unacknowledged"], 0);
  EXPECT_EQ(tiles[1]["clockSilent"]["text"], "НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!");
  EXPECT_EQ(tiles[1]["clockSilent"]["since"], t1.time_since_epoch().count());
  EXPECT_EQ(tiles[1]["unacknowledged"], 1);
}

TEST_P(WebHistory, JournalPagesAndTheCsvExportHaveEveryEntryOnce) {
  const auto tweak = backend();
  TestServer server([&](server::DispatchConfig& config) {
    tweak(config);
    config.historyPeriod = 0ms;  // the journal holds only the entries below
    config.journalPage = 3;
  });
  {
    // Eight entries, four raised at one moment, so that pages end inside it.
    const history::Time t0{std::chrono::milliseconds(1'800'000'000'000)};
    std::vector<history::JournalEvent> events;
    for (int kind = 1; kind <= 4; ++kind) {
      events.push_back({kLogin1, kind, true, t0});
      events.push_back({kLogin2, kind, true, t0 + std::chrono::seconds(kind)});
    }
    const auto store = history(server);
    store->record(events);
    ASSERT_TRUE(store->flush());
  }
  Browser browser(server.port());
  ASSERT_EQ(browser.login(kSupervisor, kSupervisorPassword).status, 200u);
  // No page is larger than the server's, whatever limit is asked for.
  EXPECT_EQ(browser.get("/api/journal").json().size(), 3u);
  EXPECT_EQ(browser.get("/api/journal?limit=2147483647").json().size(), 3u);
  EXPECT_EQ(browser.get("/api/journal?limit=2").json().size(), 2u);
  EXPECT_EQ(browser.get("/api/journal?before=12:x").status, 400u);
  // The count is of every matching row, whatever the page.
  EXPECT_EQ(browser.get("/api/journal/count").json()["total"], 8);
  // Kinds 1 to 4 (boilers, pressure) are all of high priority.
  EXPECT_EQ(
      browser.get("/api/journal/count?controller=" + kLogin2 + "&priority=high").json()["total"],
      4);
  EXPECT_EQ(browser.get("/api/journal/count?priority=critical").json()["total"], 0);
  for (const auto* bad : {"/api/journal/count?priority=urgent", "/api/journal.csv?tzOffset=abc",
                          "/api/journal.csv?tzOffset=900"}) {
    EXPECT_EQ(browser.get(bad).status, 400u) << bad;
  }

  // Paged on from each page's last entry: every entry once, newest first.
  std::vector<long long> ids;
  std::vector<long long> raised;
  std::string before;
  for (int page = 0; page < 10; ++page) {
    const auto entries = browser.get("/api/journal" + before).json();
    for (const auto& e : entries) {
      ids.push_back(e["id"]);
      raised.push_back(e["raised"]);
    }
    if (entries.size() < 3) break;
    before = "?before=" + std::to_string(raised.back()) + ":" + std::to_string(ids.back());
  }
  ASSERT_EQ(ids.size(), 8u);
  EXPECT_EQ(std::set<long long>(ids.begin(), ids.end()).size(), 8u);
  EXPECT_TRUE(std::is_sorted(raised.rbegin(), raised.rend()));

  // The CSV export has the same rows in the same order, read three at a time; with a limit,
  // that many.
  for (const std::size_t limit : {0u, 5u}) {
    const auto csv = browser.get(limit ? "/api/journal.csv?limit=" + std::to_string(limit)
                                       : std::string("/api/journal.csv"));
    ASSERT_EQ(csv.status, 200u) << csv.body;
    std::vector<long long> rows;
    std::istringstream in(csv.body);
    std::string line;
    std::getline(in, line);
    EXPECT_TRUE(line.starts_with("\xEF\xBB\xBFНомер;Котельная;")) << line;
    while (std::getline(in, line)) rows.push_back(std::stoll(line.substr(0, line.find(';'))));
    EXPECT_EQ(rows, std::vector<long long>(
                        ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(limit ? limit : 8)))
        << limit;
  }
}

// The database's own error texts name its host, port and tables: the browser is told in
// words of its own that the archive is away, the details go to the service's log.
TEST_P(WebHistory, ADatabaseFailureIsToldWithoutTheDatabasesText) {
  TestServer server(backend());
  Browser browser(server.port());
  ASSERT_EQ(browser.login(kLogin1, kPassword1).status, 200u);
  if (connection_.empty()) {
    history::SqliteConnection((server.dir / "history.db").string()).execute("DROP TABLE journal");
  } else {
    history::PostgresConnection(connection_).execute("DROP TABLE journal");
  }
  const auto answer = browser.get("/api/journal");
  EXPECT_EQ(answer.status, 503u);
  EXPECT_NE(answer.body.find("архив недоступен"), std::string::npos) << answer.body;
  for (const char* secret : {"journal", "127.0.0.1", "SQL", "sql", "postgres"}) {
    EXPECT_EQ(answer.body.find(secret), std::string::npos) << secret << " in " << answer.body;
  }
}

// Several entries acknowledged at once with one comment; a supervisor shelves an alarm, which
// leaves the tile's counts until taken off or until its time runs out; all audited.
TEST_P(WebHistory, BulkAcknowledgementAndShelving) {
  const auto tweak = backend();
  TestServer server([&](server::DispatchConfig& config) {
    tweak(config);
    config.historyPeriod = 0ms;  // no polls: the tiles have only the journal
  });
  const history::Time t0{std::chrono::milliseconds(1'800'000'000'000)};
  const auto store = history(server);
  store->record({{kLogin1, 3, true, t0}, {kLogin1, 9, true, t0}, {kLogin2, 5, true, t0}});
  ASSERT_TRUE(store->flush());
  Browser chief(server.port());
  ASSERT_EQ(chief.login(kSupervisor, kSupervisorPassword).status, 200u);
  const auto idOf = [&](const std::string& controller, int kind) {
    for (const auto& e : chief.get("/api/journal?controller=" + controller).json()) {
      if (e["kind"] == kind) return e["id"].get<long long>();
    }
    ADD_FAILURE() << controller << " has no entry of kind " << kind;
    return 0LL;
  };
  const long long pressure = idOf(kLogin1, 3), fire = idOf(kLogin1, 9), water = idOf(kLogin2, 5);

  // A controller's login acknowledges only its own entries, and shelves nothing.
  Browser k1(server.port());
  ASSERT_EQ(k1.login(kLogin1, kPassword1).status, 200u);
  const auto own =
      k1.post("/api/acknowledge",
              nlohmann::json{{"ids", {pressure, water}}, {"comment", "бригада вызвана"}}.dump());
  ASSERT_EQ(own.status, 200u) << own.body;
  EXPECT_EQ(own.json()["acknowledged"], nlohmann::json::array({pressure}));
  EXPECT_EQ(own.json()["refused"], nlohmann::json::array({water}));
  EXPECT_EQ(
      k1.post("/api/shelve", nlohmann::json{{"id", fire}, {"minutes", 5}, {"reason", "x"}}.dump())
          .status,
      403u);
  const auto both =
      chief.post("/api/acknowledge", nlohmann::json{{"ids", {pressure, fire}}}.dump());
  EXPECT_EQ(both.json()["acknowledged"], nlohmann::json::array({fire}));
  const auto entry = chief.get("/api/journal?controller=" + kLogin1 + "&priority=high").json();
  ASSERT_EQ(entry.size(), 1u);  // the fire is critical
  EXPECT_EQ(entry[0]["comment"], "бригада вызвана");
  EXPECT_EQ(entry[0]["acknowledgedBy"], kLogin1);

  struct Bad {
    const char* what;
    nlohmann::json body;
  } bad[] = {
      {"no time", {{"id", water}, {"reason", "ремонт"}}},
      {"zero minutes", {{"id", water}, {"minutes", 0}, {"reason", "ремонт"}}},
      {"over a week", {{"id", water}, {"minutes", 7 * 24 * 60 + 1}, {"reason", "ремонт"}}},
      {"no reason", {{"id", water}, {"minutes", 30}}},
      {"blank reason", {{"id", water}, {"minutes", 30}, {"reason", "  "}}},
      {"line break", {{"id", water}, {"minutes", 30}, {"reason", "a\nb"}}},
      {"too long", {{"id", water}, {"minutes", 30}, {"reason", std::string(501, 'x')}}},
  };
  for (const auto& b : bad)
    EXPECT_EQ(chief.post("/api/shelve", b.body.dump()).status, 400u) << b.what;

  const auto shelf = chief.post(
      "/api/shelve",
      nlohmann::json{{"id", water}, {"minutes", 30}, {"reason", "ремонт подпитки"}}.dump());
  ASSERT_EQ(shelf.status, 200u) << shelf.body;
  auto tiles = chief.get("/api/tiles").json();
  EXPECT_TRUE(tiles[1]["alarms"].empty());
  EXPECT_EQ(tiles[1]["shelved"][0]["shelveReason"], "ремонт подпитки");
  EXPECT_EQ(tiles[1]["unacknowledged"], 0);
  EXPECT_EQ(chief.get("/api/journal?controller=" + kLogin2).json()[0]["shelvedBy"], kSupervisor);
  ASSERT_EQ(chief.post("/api/unshelve", nlohmann::json{{"id", water}}.dump()).status, 200u);
  EXPECT_EQ(chief.post("/api/unshelve", nlohmann::json{{"id", water}}.dump()).status, 404u);
  EXPECT_EQ(chief.get("/api/tiles").json()[1]["unacknowledged"], 1);

  // A shelf whose time runs out lets the alarm back by itself.
  const auto soon =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) + 300ms;
  ASSERT_TRUE(store->shelve(water, soon, kSupervisor, "на минуту"));
  EXPECT_TRUE(chief.get("/api/tiles").json()[1]["alarms"].empty());
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(chief.get("/api/tiles").json()[1]["alarms"].size(), 1u);
  const auto audit = server.auditText();
  EXPECT_NE(audit.find(R"("method":"web.shelve")"), std::string::npos);
  EXPECT_NE(audit.find("ремонт подпитки"), std::string::npos);
  EXPECT_NE(audit.find(R"("method":"web.unshelve")"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, WebHistory, testing::Values("sqlite", "postgresql"),
                         [](const auto& test) { return test.param; });

// DNS rebinding: a page of another site whose name resolves to this server sends that name as
// its Host. The web overview answers only its own names; the server methods do not look.
TEST(Web, TheOverviewAnswersOnlyTheServersOwnNames) {
  TestServer server([](server::DispatchConfig& c) { c.webHosts = {"kotelnaya.example"}; });
  // One request as raw bytes: its status and its Strict-Transport-Security.
  const auto send = [&](const std::string& head) {
    namespace net = boost::asio;
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), server.port()});
    net::write(socket, net::buffer(head + "Content-Length: 0\r\n\r\n"));
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response[http::field::strict_transport_security], "") << "HSTS in plain HTTP";
    return response.result_int();
  };
  const std::string login = "GET /api/login HTTP/1.1\r\n";
  const std::string method = "POST /datasnap/rest/TGetResponse/%22GetResp%22/ HTTP/1.1\r\n";
  const std::pair<std::string, unsigned> cases[] = {
      {login + "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n", 200},
      {login + "Host: localhost\r\n", 200},
      {login + "Host: Kotelnaya.Example:7575\r\n", 200},
      {login + "Host: evil.example\r\n", 421},
      {login + "Host: evil.example:" + std::to_string(server.port()) + "\r\n", 421},
      {"GET /api/login HTTP/1.0\r\n", 400},
      {login + "Host: localhost\r\nHost: evil.example\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: evil.example\r\n", 421},
      {method + "Host: evil.example\r\n", 200},
  };
  for (const auto& [head, status] : cases) EXPECT_EQ(send(head), status) << head;
}

TEST(Web, SupervisorCannotUseTheConsoleMethods) {
  TestServer server(fastPolls);
  HttpClient console(server.port());
  EXPECT_EQ(console.auth(kSupervisor, kSupervisorPassword).result(), "АВТОРИЗАЦИЯ НЕ ПРОЙДЕНА");
  const auto write = console.sendReq(kLogin1 + "/26245/0", R"({"id":"0","resources":[]})", 1);
  EXPECT_EQ(write.status, 500u);
  // Nor is there a controller of the supervisor's name to read.
  EXPECT_EQ(console.read(kSupervisor + "/26244/0").status, 500u);
}

// PostgreSQL away at start: the server serves its consoles and tiles; the journal says the
// archive is away.
TEST(Web, TheServerStartsWhileItsPostgresIsAway) {
  TestServer server([](server::DispatchConfig& config) {
    fastPolls(config);
    config.historyDb = "postgresql://kaldora@127.0.0.1:1/none?connect_timeout=2";
  });
  Browser browser(server.port());
  ASSERT_EQ(browser.login(kLogin1, kPassword1).status, 200u);
  const auto journal = browser.get("/api/journal");
  EXPECT_EQ(journal.status, 503u);
  EXPECT_NE(journal.body.find("архив недоступен"), std::string::npos) << journal.body;
  waitForTiles(browser, [](const auto& t) { return t[0]["reachable"] == true; });
}

TEST(Web, HistoryDatabaseIsOwnerOnlyAndCanBeTurnedOff) {
  {
    TestServer server(fastPolls);
    struct stat info {};
    ASSERT_EQ(::stat((server.dir / "history.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  TestServer server([](server::DispatchConfig& config) { config.historyDb = "none"; });
  EXPECT_FALSE(std::filesystem::exists(server.dir / "history.db"));
  Browser browser(server.port());
  ASSERT_EQ(browser.login(kLogin1, kPassword1).status, 200u);
  EXPECT_EQ(browser.get("/api/journal").status, 503u);
  // The tiles live on without the history: the controllers are read while someone looks.
  waitForTiles(browser, [](const auto& t) { return t[0]["reachable"] == true; });
}

TEST(Web, UsersFileTakesTheSupervisorMarkAndNothingElse) {
  TestServer server(fastPolls);
  std::stringstream text;
  text << std::ifstream(server.dir / "users").rdbuf();
  const auto users = server::UserStore::parse(text.str(), "users");
  EXPECT_TRUE(users.isSupervisor(kSupervisor));
  EXPECT_FALSE(users.isSupervisor(kLogin1));
  EXPECT_EQ(users.controllers(), (std::vector<std::string>{kLogin1, kLogin2}));

  std::string line;
  std::getline(std::stringstream(text.str()), line);  // k1's line, no mark
  for (const std::string bad : {" supervisor extra", " Supervisor", " admin"}) {
    EXPECT_THROW(server::UserStore::parse(line + bad + "\n", "users"), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace servertest
