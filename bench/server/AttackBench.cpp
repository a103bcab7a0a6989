// attack_bench: what the attacks on kaldora-dispatchd cost it now. Starts the Release server
// as a child process on 127.0.0.1 and measures its memory, CPU time and answer times under
// each attack; prints a Markdown table.
//
//   attack_bench [NAME...]          the attacks on logins, sessions and the HTTP layer; names
//                                   (session-flood, session-memory, login-flood, other) run
//                                   only those
//   attack_bench audit-flood [S]    S seconds (default 60) of refused calls from one address:
//                                   what the audit log grows by
//   attack_bench journal [ROWS]     a journal of ROWS entries (default 200 000): the largest
//                                   page, the CSV export, and another web user meanwhile
#include "ServerProcess.h"
#include "auth/UserStore.h"
#include "common/Asio.h"
#include "history/Database.h"

#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string kPassword = "bench-password";

// One blocking keep-alive connection from a chosen loopback address.
class Connection {
 public:
  Connection(unsigned short port, const std::string& from = "127.0.0.1") {
    socket_.open(tcp::v4());
    socket_.bind({net::ip::make_address(from), 0});
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
    socket_.set_option(tcp::no_delay(true));
    // A server that never answers ends the figure, not the bench.
    const timeval limit{30, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void send(const std::string& bytes) {
    beast::error_code ec;
    net::write(socket_, net::buffer(bytes), ec);
  }
  // An answer of any size, its body kept only when small.
  void receiveInto(unsigned& status, std::size_t& bytes, std::string& small,
                   std::string& setCookie) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(1024ull << 20);
    beast::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) throw std::runtime_error("no whole answer: " + ec.message());
    status = parser.get().result_int();
    bytes = parser.get().body().size();
    if (bytes < 4096) small = parser.get().body();
    setCookie = std::string(parser.get()[http::field::set_cookie]);
  }
  // The answer's body, "" when the connection ended instead.
  std::string receive() { return answer().body; }

  struct Answer {
    unsigned status = 0;  // 0 when the connection ended instead
    std::string body;
    std::string session;  // the one the server named
  };
  Answer answer() {
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 << 20);
    beast::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return {};
    const auto& response = parser.get();
    std::string session(response[http::field::pragma]);
    session = session.substr(0, session.find(','));
    if (session.starts_with("dssession=")) session.erase(0, std::string_view("dssession=").size());
    return {response.result_int(), response.body(), session};
  }

 private:
  net::io_context ioc_;
  tcp::socket socket_{ioc_};
  beast::flat_buffer buffer_;
};

std::string call(const std::string& method, const nlohmann::json& params,
                 const std::string& session = "") {
  const std::string cls = method == "Auth"      ? "TClass1"
                          : method == "GetResp" ? "TGetResponse"
                                                : "TSendRequest";
  const std::string body = nlohmann::json{{"_parameters", params}}.dump();
  return "POST /datasnap/rest/" + cls + "/%22" + method + "%22/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (session.empty() ? "" : "Pragma: dssession=" + session + "\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double timedLogin(unsigned short port, const std::string& from, const std::string& login,
                  const std::string& password) {
  Connection connection(port, from);
  const auto start = Clock::now();
  connection.send(call("Auth", {login, password, 0}));
  connection.receive();
  return msSince(start);
}

void row(const char* attack, const std::string& figure) {
  std::printf("| %s | %s |\n", attack, figure.c_str());
  std::fflush(stdout);
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

// A connection from a chosen loopback address that never sends a byte; -1 when refused.
int silentConnection(unsigned short port, const std::string& from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto endpoint = [](const std::string& address, unsigned short p) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(p);
    in.sin_addr.s_addr = htonl(net::ip::make_address_v4(address).to_uint());
    return in;
  };
  const sockaddr_in local = endpoint(from, 0);
  const sockaddr_in server = endpoint("127.0.0.1", port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has closed (or reset) the connection; waits up to timeoutMs for it.
bool closedByServer(int fd, int timeoutMs = 0) {
  pollfd watched{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&watched, 1, timeoutMs) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// Silent connections from 63 loopback addresses, 256 each, fill the server; then a console
// from another address reads. Says whether the console was answered, how many silent ones
// the server had closed by then, and how long the newest silent one still open then is held
// in all (waiting at most 150 s).
std::string silentFlood(unsigned short port, bool oneNetwork) {
  constexpr int kAddresses = 63;
  constexpr int kEach = 256;
  std::vector<int> silent;
  std::vector<Clock::time_point> opened;
  silent.reserve(kAddresses * kEach);
  opened.reserve(kAddresses * kEach);
  for (int a = 0; a < kAddresses; ++a) {
    // One /24 (127.0.0.2 to .64), or a /24 for each address (127.0.1.1 to 127.0.63.1).
    const std::string from =
        oneNetwork ? "127.0.0." + std::to_string(a + 2) : "127.0." + std::to_string(a + 1) + ".1";
    for (int i = 0; i < kEach; ++i) {
      silent.push_back(silentConnection(port, from));
      opened.push_back(Clock::now());
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // all of them accepted or refused
  const auto start = Clock::now();
  Connection console(port, "127.0.200.1");
  console.send(call("SendReq", {"k0/26244/0", "", 0}));
  const bool answered = !console.receive().empty();
  const double consoleMs = msSince(start);
  std::vector<bool> closed(silent.size());
  for (std::size_t i = 0; i < silent.size(); ++i) {
    closed[i] = silent[i] < 0 || closedByServer(silent[i]);
  }
  std::string held = "none open";
  for (std::size_t i = silent.size(); i-- > 0;) {
    if (closed[i]) continue;
    held =
        closedByServer(silent[i], 150 * 1000)
            ? format("held %.1f s", std::chrono::duration<double>(Clock::now() - opened[i]).count())
            : "still open after 150 s";
    break;
  }
  for (const int fd : silent) {
    if (fd >= 0) ::close(fd);
  }
  return std::string(answered ? "console answered" : "console REFUSED") +
         format(" in %.0f ms; %.0f of 16 128 silent closed by then; the newest open one ",
                consoleMs, static_cast<double>(std::count(closed.begin(), closed.end(), true))) +
         held;
}

// Refused calls from one address, as fast as two connections can send them: writes without a
// session whose request text and body are long and of two- and three-byte characters, so that
// each refusal's audit line is as long as a client can make it.
void auditFlood(const std::filesystem::path& dir, int seconds) {
  std::string request, body;
  for (int i = 0; i < 300; ++i) request += "Ж";
  for (int i = 0; i < 300; ++i) body += "€";
  const std::string refused = call("SendReq", {request + "/26245/0", body, 1});
  const auto log = dir / "audit.log";
  std::atomic<long> calls{0};
  double elapsed = 0;
  {
    bench::ServerProcess process(dir, {});
    const auto before = std::filesystem::file_size(log);
    const auto start = Clock::now();
    const auto until = start + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int t = 0; t < 2; ++t) {
      clients.emplace_back([&] {
        Connection connection(process.port());
        while (Clock::now() < until) {
          connection.send(refused);
          if (connection.receive().empty()) return;
          ++calls;
        }
      });
    }
    for (auto& client : clients) client.join();
    elapsed = msSince(start) / 1000;
    row("refused calls from one address",
        format("%.0f calls in %.0f s", static_cast<double>(calls), elapsed));
    const double grown = static_cast<double>(std::filesystem::file_size(log) - before);
    row("audit log during the flood",
        format("%.2f MB, %.0f bytes per call, %.2f MB per minute", grown / 1e6,
               grown / static_cast<double>(std::max(1L, calls.load())),
               grown / 1e6 * 60 / elapsed));
  }
  // The server has stopped: the minute's summaries are written.
  std::ifstream in(log);
  long lines = 0, summaries = 0;
  for (std::string line; std::getline(in, line);) {
    ++lines;
    summaries += line.find(R"("method":"summary")") != std::string::npos;
  }
  row("audit log after the stop",
      format("%.2f MB, %.0f lines, of them %.0f summaries",
             static_cast<double>(std::filesystem::file_size(log)) / 1e6, static_cast<double>(lines),
             static_cast<double>(summaries)));
}

// A web browser's requests with the session cookie, each on a connection of its own.
struct WebAnswer {
  unsigned status = 0;
  std::size_t bytes = 0;
  std::string body;  // only when small
  std::string setCookie;
  double ms = 0;
};

WebAnswer webRequest(unsigned short port, const std::string& method, const std::string& target,
                     const std::string& headers, const std::string& body = "") {
  Connection connection(port);
  const auto start = Clock::now();
  connection.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
  WebAnswer answer;
  connection.receiveInto(answer.status, answer.bytes, answer.body, answer.setCookie);
  answer.ms = msSince(start);
  return answer;
}

std::string cookieOf(const std::string& setCookie) {
  return setCookie.substr(0, setCookie.find(';'));
}

// The journal of rows entries, 100 controllers, newest first a second apart, most closed.
void fillJournal(const std::filesystem::path& dir, long rows) {
  const auto db = history::Database::open("sqlite:" + (dir / "history.db").string());
  db->connection().execute("BEGIN");
  db->connection().execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO journal (controller, kind, raised_ms, acknowledged_ms, acknowledged_by, "
      "cleared_ms) SELECT 'k' || (i % 100), 1 + i % 15, 1800000000000 - i * 1000, "
      "1800000000000 - i * 1000 + 200, 'chief', 1800000000000 - i * 1000 + 500 FROM n");
  db->connection().execute("COMMIT");
}

void journal(const std::filesystem::path& dir, long rows) {
  server::addUser(dir / "users", "boss", kPassword, false, true);
  fillJournal(dir, rows);
  // Each request on a server of its own, so that one's memory does not hide the other's.
  for (const std::string target : {"/api/journal?limit=2147483647", "/api/journal.csv"}) {
    bench::ServerProcess process(dir, {});
    const auto token = webRequest(process.port(), "GET", "/api/login", "");
    const std::string tokenText = nlohmann::json::parse(token.body).at("token").get<std::string>();
    const auto login = webRequest(
        process.port(), "POST", "/api/login",
        "Cookie: " + cookieOf(token.setCookie) + "\r\nX-CSRF-Token: " + tokenText + "\r\n",
        "login=boss&password=" + kPassword);
    if (login.status != 200) throw std::runtime_error("the web login failed");
    const std::string cookie = "Cookie: " + cookieOf(login.setCookie) + "\r\n";
    const double before = process.rssMiB();
    std::atomic<bool> done{false};
    double peak = before;
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak, process.rssMiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    // Another supervisor's page meanwhile: its own session call, one after another.
    std::vector<double> others;
    std::thread other([&] {
      while (!done) {
        others.push_back(webRequest(process.port(), "GET", "/api/session", cookie).ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto big = webRequest(process.port(), "GET", target, cookie);
    done = true;
    sampler.join();
    other.join();
    std::sort(others.begin(), others.end());
    row(("GET " + target + " of " + std::to_string(rows) + " entries").c_str(),
        format("%.1f MB in %.2f s; ", static_cast<double>(big.bytes) / 1e6, big.ms / 1000) +
            format("server RSS %.1f → peak %.1f MiB (+%.1f MiB); ", before, peak, peak - before) +
            format("another user meanwhile: %.0f answers, max %.0f ms",
                   static_cast<double>(others.size()), others.empty() ? 0 : others.back()));
  }
}

bool passed(const std::string& body) {
  return body.find("\"АВТОРИЗАЦИЯ ПРОЙДЕНА\"") != std::string::npos;
}
bool busy(const std::string& body) { return body.find("ПЕРЕГРУЖЕН") != std::string::npos; }

// A console from another address logs in and reads its controller: what it was told.
std::string console(unsigned short port, const std::string& from) {
  Connection desk(port, from);
  const auto start = Clock::now();
  desk.send(call("Auth", {"k0", kPassword, 0}));
  const auto login = desk.answer();
  desk.send(call("SendReq", {"k0/26244/0", "", 0}, login.session));
  const auto read = desk.answer();
  return std::string("login ") +
         (passed(login.body) ? "passed"
          : busy(login.body) ? "BUSY"
                             : "refused") +
         ", read " + std::to_string(read.status) + format(" (%.0f ms)", msSince(start));
}

// 201 000 calls without a session from one address, as fast as four pipelining connections
// go: each makes a session. Then a console from another address.
void sessionFlood(const std::filesystem::path& dir) {
  bench::ServerProcess process(dir, {});
  const double before = process.rssMiB();
  constexpr int kCalls = 201000;
  constexpr int kBatch = 100;
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += call("GetResp", nlohmann::json::array());
  std::atomic<int> taken{0};
  std::atomic<int> refused{0};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::minutes(2);
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t) {
    flood.emplace_back([&] {
      Connection connection(process.port(), "127.0.0.5");
      while (taken.fetch_add(kBatch) < kCalls && Clock::now() < deadline) {
        connection.send(batch);
        for (int i = 0; i < kBatch; ++i) refused += connection.answer().status != 200;
      }
    });
  }
  for (auto& thread : flood) thread.join();
  const double seconds = msSince(start) / 1000;
  row("201 000 calls without a session from one address",
      format("%.1f s, %.0f refused; RSS %.1f", seconds, refused.load(), before) +
          format(" → %.1f MiB; then a console from another address: ", process.rssMiB()) +
          console(process.port(), "127.0.0.9"));
}

// 200 000 sessions from 1000 addresses, each in a /24 of its own (200 each, under the bounds
// per address and prefix): what a session never authorized costs the server.
void sessionMemory(const std::filesystem::path& dir) {
  bench::ServerProcess process(dir, {});
  constexpr int kAddresses = 1000;
  constexpr int kEach = 200;
  std::string batch;
  for (int i = 0; i < kEach; ++i) batch += call("GetResp", nlohmann::json::array());
  const double before = process.rssMiB();
  int refused = 0;
  for (int a = 0; a < kAddresses; ++a) {
    Connection connection(process.port(), "127." + std::to_string(1 + a / 256) + "." +
                                              std::to_string(a % 256) + ".1");
    connection.send(batch);
    for (int i = 0; i < kEach; ++i) refused += connection.answer().status != 200;
  }
  const double grown = process.rssMiB() - before;
  row("200 000 sessions from 1000 addresses in 1000 /24s",
      format("RSS +%.1f MiB, %.0f bytes a session; %.0f refused", grown,
             grown * 1024 * 1024 / (kAddresses * kEach), refused));
}

// Wrong passwords for ever-new login names from 16 addresses (each in a /24 of its own),
// twelve connections each, for as long as 25 right-password logins from another address
// take, one after the other.
void loginFlood(const std::filesystem::path& dir) {
  bench::ServerProcess process(dir, {});
  std::atomic<bool> stop{false};
  std::atomic<long> checked{0};
  std::atomic<long> refusedBusy{0};
  std::vector<std::thread> attackers;
  for (int a = 1; a <= 16; ++a) {
    const std::string from = "127.16." + std::to_string(a) + ".1";
    for (int c = 0; c < 12; ++c) {
      // Each connection asks again as soon as it is answered, so that the queue stays full.
      attackers.emplace_back([&, from, c] {
        Connection connection(process.port(), from);
        for (long n = 0; !stop; ++n) {
          connection.send(
              call("Auth",
                   {"x" + from + "-" + std::to_string(c) + "-" + std::to_string(n), "wrong", 0}));
          (busy(connection.receive()) ? refusedBusy : checked)++;
        }
      });
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood is under way
  const double cpuBefore = process.cpuSeconds();
  std::vector<double> times;
  int accepted = 0;
  const auto start = Clock::now();
  for (int i = 0; i < 25; ++i) {
    Connection desk(process.port(), "127.0.0.100");
    const auto asked = Clock::now();
    desk.send(call("Auth", {"k0", kPassword, 0}));
    accepted += passed(desk.receive());
    times.push_back(msSince(asked));
  }
  const double seconds = msSince(start) / 1000;
  const double cpu = process.cpuSeconds() - cpuBefore;
  stop = true;
  for (auto& thread : attackers) thread.join();
  std::sort(times.begin(), times.end());
  row("25 right-password logins from another address under 16 addresses' wrong passwords",
      format("%.0f of 25 passed in %.1f s (median %.0f ms", accepted, seconds, times[12]) +
          format(", max %.0f ms); server CPU %.1f s; the flood: %.0f answered", times.back(), cpu,
                 static_cast<double>(checked.load())) +
          format(" not busy, %.0f busy", static_cast<double>(refusedBusy.load())));
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  try {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kaldora-attack-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    server::addUser(dir / "users", "k0", kPassword);
    const std::string what = argc > 1 ? argv[1] : "";
    const std::set<std::string_view> named(argv + 1, argv + argc);
    const auto wanted = [&](std::string_view name) {
      return named.empty() || named.contains(name);
    };
    std::printf("| attack | figure now |\n|---|---|\n");
    if (what == "audit-flood") {
      auditFlood(dir, argc > 2 ? std::stoi(argv[2]) : 60);
      std::filesystem::remove_all(dir);
      return 0;
    }
    if (what == "journal") {
      journal(dir, argc > 2 ? std::stol(argv[2]) : 200000);
      std::filesystem::remove_all(dir);
      return 0;
    }
    if (wanted("session-flood")) sessionFlood(dir);
    if (wanted("session-memory")) sessionMemory(dir);
    if (wanted("login-flood")) loginFlood(dir);
    if (!wanted("other")) {
      std::filesystem::remove_all(dir);
      return 0;
    }

    {  // 2. anonymous calls without a session, on a server that allows them
      bench::ServerProcess process(dir, {"--anonymous-read"});
      Connection connection(process.port());
      const std::string read = call("SendReq", {"k0/26244/0", "", 0});
      for (int i = 0; i < 1000; ++i) {
        connection.send(read);
        connection.receive();
      }
      const double before = process.rssMiB();
      const auto start = Clock::now();
      for (int i = 0; i < 100000; ++i) {
        connection.send(read);
        connection.receive();
      }
      row("100 000 anonymous reads without a session",
          format("RSS %.1f → %.1f MiB (+%.1f MiB)", before, process.rssMiB(),
                 process.rssMiB() - before) +
              format(", %.0f calls/s", 100000 / (msSince(start) / 1000)));
    }
    {  // 8. timing of unknown and known logins
      bench::ServerProcess process(dir, {});
      std::vector<double> known, unknown;
      for (int i = 0; i < 4; ++i) {
        known.push_back(timedLogin(process.port(), "127.0.0.3", "k0", "wrong"));
        unknown.push_back(timedLogin(process.port(), "127.0.0.3", "nobody", "wrong"));
      }
      std::sort(known.begin(), known.end());
      std::sort(unknown.begin(), unknown.end());
      row("wrong password: known vs unknown login (median)",
          format("%.0f ms vs %.0f ms", known[2], unknown[2]));
    }
    {  // 1. twenty wrong and the right one at once
      bench::ServerProcess process(dir, {});
      std::vector<std::unique_ptr<Connection>> guesses;
      for (int i = 0; i < 20; ++i) {
        guesses.push_back(std::make_unique<Connection>(process.port()));
        guesses.back()->send(call("Auth", {"k0", "wrong", 0}));
      }
      Connection right(process.port());
      right.send(call("Auth", {"k0", kPassword, 0}));
      for (auto& guess : guesses) guess->receive();
      const bool accepted = right.receive().find("\"АВТОРИЗАЦИЯ ПРОЙДЕНА\"") != std::string::npos;
      row("20 wrong + the right password at once, one peer",
          accepted ? "right one ACCEPTED" : "right one refused (locked)");
    }
    {  // 3. 150 queued wrong logins, then a real one from another peer
      bench::ServerProcess process(dir, {});
      std::vector<std::unique_ptr<Connection>> flood;
      for (int i = 0; i < 150; ++i) {
        flood.push_back(std::make_unique<Connection>(process.port()));
        flood.back()->send(call("Auth", {"x" + std::to_string(i), "wrong", 0}));
      }
      const double latency = timedLogin(process.port(), "127.0.0.2", "k0", kPassword);
      int busy = 0;
      for (auto& client : flood) busy += client->receive().find("ПЕРЕГРУЖЕН") != std::string::npos;
      row("real login under 150 queued wrong logins from another peer",
          format("%.0f ms; %.0f of 150 refused at once as busy", latency, busy));
    }
    {  // 3. 300 logins with 1 MB passwords, the attacker leaves at once
      bench::ServerProcess process(dir, {});
      const double cpuBefore = process.cpuSeconds();
      double peak = 0;
      {
        std::vector<std::unique_ptr<Connection>> flood;
        const std::string request = call("Auth", {"k0", std::string(1000 * 1000, 'p'), 0});
        for (int i = 0; i < 300; ++i) {
          flood.push_back(std::make_unique<Connection>(process.port()));
          flood.back()->send(request);
          peak = std::max(peak, process.rssMiB());
        }
      }
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, process.rssMiB());
      }
      row("300 logins with 1 MB passwords, then gone",
          format("peak RSS %.0f MiB, server CPU %.2f s in all", peak,
                 process.cpuSeconds() - cpuBefore));
    }
    {  // 4. 256 MiB as one chunk extension
      bench::ServerProcess process(dir, {});
      const double before = process.rssMiB();
      Connection connection(process.port());
      connection.send(
          "POST /datasnap/rest/TGetResponse/GetResp HTTP/1.1\r\nHost: x\r\n"
          "Transfer-Encoding: chunked\r\n\r\n1;");
      const std::string piece(1 << 20, 'e');
      double peak = before;
      const auto start = Clock::now();
      for (int i = 0; i < 256; ++i) {
        connection.send(piece);
        if (i % 16 == 0) peak = std::max(peak, process.rssMiB());
      }
      const bool refused = connection.receive().find("too long") != std::string::npos;
      row("256 MiB sent as one chunk extension",
          format("RSS %.1f → peak %.1f MiB; ", before, peak) +
              (refused ? "refused with 400" : "not refused") +
              format(" after %.0f ms", msSince(start)));
    }
    for (const bool oneNetwork : {false, true}) {  // 6. silent connections, many addresses
      bench::ServerProcess process(dir, {});
      row(oneNetwork ? "16 128 silent connections from 63 addresses of one /24"
                     : "16 128 silent connections from 63 addresses, each in a /24 of its own",
          silentFlood(process.port(), oneNetwork));
    }
    std::filesystem::remove_all(dir);
  } catch (const std::exception& e) {
    std::cerr << "attack_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
