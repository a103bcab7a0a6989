// attack_bench: what the attacks on kaldora-dispatchd cost it now. Starts the Release server
// as a child process on 127.0.0.1 and measures its memory, CPU time and answer times under
// each attack; prints a Markdown table. Names on the command line (session-flood,
// session-memory, login-flood, other) run only those attacks.
#include "ServerProcess.h"
#include "auth/UserStore.h"
#include "common/Asio.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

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
  }
  void send(const std::string& bytes) {
    beast::error_code ec;
    net::write(socket_, net::buffer(bytes), ec);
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
    std::printf("| attack | figure now |\n|---|---|\n");
    const std::set<std::string_view> named(argv + 1, argv + argc);
    const auto wanted = [&](std::string_view name) {
      return named.empty() || named.contains(name);
    };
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
    std::filesystem::remove_all(dir);
  } catch (const std::exception& e) {
    std::cerr << "attack_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
