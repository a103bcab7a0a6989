// web_bench: the supervisor's web overview over a journal of 300 000 rows, on SQLite.
//  - the journal's state filters ("active, unacknowledged" and the others) and their first page
//    of 100 rows, with the total count the page shows, as the page asks for them;
//  - the tiles' answer time while one supervisor downloads the whole journal as CSV, against
//    their answer time with nothing else running.
// Starts the Release kaldora-dispatchd as a child process on 127.0.0.1 with 200 simulated
// controllers. Usage: web_bench [rows, default 300000]
#include <utility>  // before Boost.Asio, whose awaitable.hpp uses std::exchange

#include "ServerProcess.h"
#include "auth/UserStore.h"
#include "history/HistoryStore.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono;

// Tunables of the load.
constexpr int kControllers = 200;
constexpr int kQueryRuns = 20;       // each state filter
constexpr auto kTilesEvery = 100ms;  // how often the tiles are asked for while measuring
constexpr auto kIdleMeasure = 5s;    // tiles with nothing else running

// A browser of its own: one keep-alive connection, the session cookie and CSRF token.
class Browser {
 public:
  explicit Browser(unsigned short port) : socket_(ioc_) {
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
  }
  void login(const std::string& name, const std::string& password) {
    const auto token = request(http::verb::get, "/api/login", "");
    const std::string cookie(token[http::field::set_cookie]);
    const auto answer =
        request(http::verb::post, "/api/login", "login=" + name + "&password=" + password,
                cookie.substr(0, cookie.find(';')),
                nlohmann::json::parse(token.body())["token"].get<std::string>());
    if (answer.result() != http::status::ok) throw std::runtime_error("login: " + answer.body());
    const std::string session(answer[http::field::set_cookie]);
    cookie_ = session.substr(0, session.find(';'));
  }
  // Milliseconds the whole answer took; its body in body.
  double get(const std::string& target, std::string* body = nullptr) {
    const auto start = steady_clock::now();
    const auto answer = request(http::verb::get, target, "", cookie_, "");
    if (answer.result() != http::status::ok) {
      throw std::runtime_error(target + ": " + std::to_string(answer.result_int()));
    }
    if (body) *body = answer.body();
    return duration<double, std::milli>(steady_clock::now() - start).count();
  }

 private:
  http::response<http::string_body> request(http::verb verb, const std::string& target,
                                            const std::string& body, const std::string& cookie = {},
                                            const std::string& token = {}) {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (!token.empty()) req.set("X-CSRF-Token", token);
    if (verb == http::verb::post) {
      req.set(http::field::content_type, "application/x-www-form-urlencoded");
      req.body() = body;
      req.prepare_payload();
    }
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(1ull << 32);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

  net::io_context ioc_;
  net::ip::tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::string cookie_;
};

std::string loginOf(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "c%03d", i);
  return name;
}

void writeUsers(const std::filesystem::path& file) {
  server::addUser(file, "boss", "bench-boss", false, true);
  server::addUser(file, loginOf(0), "bench-password");
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto at = text.find(loginOf(0) + " ");
  const std::string hash = text.substr(at + 5, text.find('\n', at) - at - 5);
  in.close();
  std::ofstream out(file, std::ios::app);
  for (int i = 1; i < kControllers; ++i) out << loginOf(i) << ' ' << hash << '\n';
}

// rows entries, one raised every 20 s (300 000 within the 90 days the server keeps), spread over
// 200 boiler houses and the alarm kinds, written in one statement (the server's journal machine
// would take hours for them). They are not the simulated controllers, whose first polls would
// clear their open alarms while the benchmark runs. The newest 2 400
// stand open (each controller and kind once), half of them acknowledged; of the closed ones, 1 %
// were never acknowledged.
void fillJournal(const std::filesystem::path& db, int rows) {
  auto database = history::Database::open("sqlite:" + db.string());  // creates the schema
  const long long now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::string n = std::to_string(rows);
  database->connection().execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
      " - 1) INSERT INTO journal (controller, kind, raised_ms, acknowledged_ms, acknowledged_by, "
      "cleared_ms) SELECT 'x' || substr('000' || (i % 200), -3), 1 + (i / 200) % 12, " +
      std::to_string(now) + " - (" + n + " - i) * 20000 AS raised, " + "CASE WHEN (i >= " + n +
      " - 2400 AND i % 2 = 1) OR (i < " + n + " - 2400 AND i % 100 = 7) THEN NULL ELSE " +
      std::to_string(now) + " - (" + n +
      " - i) * 20000 + 10000 END, 'boss', "
      "CASE WHEN i >= " +
      n + " - 2400 THEN NULL ELSE " + std::to_string(now) + " - (" + n +
      " - i) * 20000 + 30000 END FROM n");
  database->connection().execute(
      "UPDATE journal SET acknowledged_by = NULL WHERE acknowledged_ms IS NULL");
}

struct Stats {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t n = 0;
};

Stats stats(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.n = v.size();
  s.p50 = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.max = v.back();
  return s;
}

// The tiles asked for every kTilesEvery until stop.
std::vector<double> tilesWhile(unsigned short port, const std::atomic<bool>& stop) {
  Browser browser(port);
  browser.login("boss", "bench-boss");
  std::vector<double> times;
  while (!stop) {
    times.push_back(browser.get("/api/tiles"));
    std::this_thread::sleep_for(kTilesEvery);
  }
  return times;
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::stoi(argv[1]) : 300'000;
  const auto dir =
      std::filesystem::temp_directory_path() / ("kaldora-web-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  writeUsers(dir / "users");
  std::printf("filling a journal of %d rows...\n", rows);
  const auto fillStart = steady_clock::now();
  fillJournal(dir / "history.db", rows);
  std::printf("filled in %.0f s; load average %.1f\n",
              duration<double>(steady_clock::now() - fillStart).count(), loadAverage());

  bench::ServerProcess server(dir, {"--history-db", "sqlite:" + (dir / "history.db").string()});
  Browser browser(server.port());
  browser.login("boss", "bench-boss");

  std::printf("\n| filter | first page of 100, p50 / max | count, p50 / max | rows matched |\n");
  std::printf("|---|---:|---:|---:|\n");
  for (const std::string state :
       {"unacknowledged", "acknowledged", "cleared-unacknowledged", "closed", ""}) {
    const std::string query = state.empty() ? "" : "state=" + state;
    std::vector<double> page, count;
    std::string total;
    for (int i = 0; i < kQueryRuns; ++i) {
      page.push_back(browser.get("/api/journal?limit=100&" + query));
      count.push_back(browser.get("/api/journal/count?" + query, &total));
    }
    const auto p = stats(page), c = stats(count);
    std::printf("| %s | %.1f / %.1f ms | %.1f / %.1f ms | %lld |\n",
                state.empty() ? "(none)" : state.c_str(), p.p50, p.max, c.p50, c.max,
                nlohmann::json::parse(total)["total"].get<long long>());
  }

  std::atomic<bool> stop = false;
  auto idle = std::async(std::launch::async, tilesWhile, server.port(), std::cref(stop));
  std::this_thread::sleep_for(kIdleMeasure);
  stop = true;
  const auto alone = stats(idle.get());

  stop = false;
  auto during = std::async(std::launch::async, tilesWhile, server.port(), std::cref(stop));
  std::string csv;
  const double exportMs = browser.get("/api/journal.csv", &csv);
  stop = true;
  const auto busy = stats(during.get());
  std::printf("\nfull CSV export: %.1f MB in %.1f s\n", static_cast<double>(csv.size()) / 1e6,
              exportMs / 1000);
  std::printf("\n| tiles (%d controllers) | answers | p50 | p99 | max |\n", kControllers);
  std::printf("|---|---:|---:|---:|---:|\n");
  std::printf("| alone | %zu | %.1f ms | %.1f ms | %.1f ms |\n", alone.n, alone.p50, alone.p99,
              alone.max);
  std::printf("| during the CSV export | %zu | %.1f ms | %.1f ms | %.1f ms |\n", busy.n, busy.p50,
              busy.p99, busy.max);
  std::printf("\nload average at the end %.1f\n", loadAverage());
  std::filesystem::remove_all(dir);
}
