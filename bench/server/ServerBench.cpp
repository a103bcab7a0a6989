// server_bench: requests per second and consoles held by kaldora-dispatchd on this machine.
// Starts the Release server as a child process on 127.0.0.1 (never another address) and
// drives it with keep-alive clients doing SendReq reads of the live readings.
//
//   server_bench                          throughput and 40 s of consoles
//   server_bench --soak MINUTES [CONSOLES] a night of consoles (default 10 000), then the same
//                                         generator against nginx answering the same bytes
//   server_bench --gateway                10 000 consoles on 2 500 controllers: the built-in
//                                         simulator, then the same simulator reached through
//                                         the LwM2M REST gateway
//   server_bench --balancer               9 500 consoles on one server directly, then through
//                                         HAProxy on one server and on two
//   server_bench --balancer-logins        the same with every console logged in, the servers
//                                         sharing sessions through PostgreSQL (run under
//                                         tests/history/with-postgres.sh)
#include "BenchClient.h"
#include "NginxProcess.h"
#include "ServerProcess.h"
#include "auth/UserStore.h"
#include "support/HaproxyProcess.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using bench::Clock;

// Run lengths: bounded so the whole benchmark takes about two and a half minutes.
constexpr auto kThroughputWarmup = 2s;
constexpr auto kThroughputMeasure = 10s;
constexpr auto kConsolePoll = 4s;      // the console's poll period
constexpr auto kConsoleRamp = 4s;      // consoles connect spread over one poll period
constexpr auto kConsoleMeasure = 40s;  // ten polls per console
constexpr int kClientThreads = 2;
constexpr int kLogins = 10;  // controllers the consoles are spread over

// The consoles read without a login, each in a session of its own, and all come from
// 127.0.0.1: the server is told to allow that.
std::vector<std::string> withAnonymousConsoles(std::vector<std::string> options) {
  options.insert(options.end(), {"--anonymous-read", "--anonymous-sessions-per-address", "100000",
                                 "--anonymous-sessions-per-prefix", "100000"});
  return options;
}

struct Result {
  std::size_t answers = 0;
  double perSecond = 0, p50 = 0, p99 = 0, max = 0;
  std::uint64_t errors = 0, slowConsoles = 0, clockReads = 0;
  std::size_t logins = 0;
  double loginP50 = 0, loginP99 = 0;
  std::uint64_t loginsRefused = 0;
  std::string firstRefusal;
};

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "k" + std::to_string(i) at -O2.
std::string loginOf(int i) {
  std::string login = "k";
  login += std::to_string(i);
  return login;
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size()));
  return sorted[std::min(sorted.size() - 1, index)];
}

Result run(const boost::asio::ip::tcp::endpoint& server, int clients, Clock::duration pause,
           Clock::duration ramp, Clock::duration warmup, Clock::duration measure,
           bool clockWhenAsked = false, int logins = kLogins,
           const std::function<void(bench::ClientPlan&, int)>& adjust = {}) {
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<bench::Tally> tallies(kClientThreads);
  for (int i = 0; i < kClientThreads; ++i) {
    contexts.push_back(std::make_unique<boost::asio::io_context>(1));
  }
  const auto start = Clock::now() + 100ms;
  const auto measureFrom = start + warmup;
  const auto stopAt = measureFrom + measure;
  for (int i = 0; i < clients; ++i) {
    const auto shard = static_cast<std::size_t>(i % kClientThreads);
    bench::ClientPlan plan{server,        loginOf(i % logins),
                           pause,         (start - Clock::now()) + ramp * i / clients,
                           measureFrom,   stopAt,
                           clockWhenAsked};
    if (adjust) adjust(plan, i);
    std::make_shared<bench::BenchClient>(*contexts[shard], plan, tallies[shard])->start();
  }
  std::vector<std::thread> threads;
  for (auto& context : contexts) threads.emplace_back([&context] { context->run(); });
  for (auto& thread : threads) thread.join();

  Result result;
  std::vector<double> all;
  std::vector<double> loginTimes;
  for (auto& tally : tallies) {
    all.insert(all.end(), tally.latencyMs.begin(), tally.latencyMs.end());
    loginTimes.insert(loginTimes.end(), tally.loginMs.begin(), tally.loginMs.end());
    result.loginsRefused += tally.loginsRefused;
    if (result.firstRefusal.empty()) result.firstRefusal = tally.firstRefusal;
    result.errors += tally.errors;
    result.slowConsoles += tally.slowConsoles;
    result.clockReads += tally.clockReads;
  }
  std::sort(all.begin(), all.end());
  result.answers = all.size();
  result.perSecond =
      static_cast<double>(all.size()) / std::chrono::duration<double>(measure).count();
  result.p50 = percentile(all, 0.50);
  result.p99 = percentile(all, 0.99);
  result.max = all.empty() ? 0 : all.back();
  std::sort(loginTimes.begin(), loginTimes.end());
  result.logins = loginTimes.size();
  result.loginP50 = percentile(loginTimes, 0.50);
  result.loginP99 = percentile(loginTimes, 0.99);
  return result;
}

// Calls `sample` at each given offset from its start, on a thread of its own.
class Sampler {
 public:
  Sampler(std::vector<Clock::duration> at, std::function<double()> sample)
      : thread_([this, at = std::move(at), sample = std::move(sample)] {
          const auto start = Clock::now();
          for (const auto offset : at) {
            std::this_thread::sleep_until(start + offset);
            values_.push_back(sample());
          }
        }) {}
  ~Sampler() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<double> values() {
    thread_.join();
    return values_;
  }

 private:
  std::vector<double> values_;
  std::thread thread_;
};

// One answer of the server to a live-readings read, as bytes of its body.
std::string liveAnswer(const boost::asio::ip::tcp::endpoint& server) {
  namespace http = boost::beast::http;
  boost::asio::io_context context;
  boost::beast::tcp_stream stream(context);
  stream.connect(server);
  http::request<http::string_body> request{http::verb::post,
                                           "/datasnap/rest/TSendRequest/%22SendReq%22/", 11};
  request.set(http::field::host, "127.0.0.1");
  request.body() = R"({"_parameters":["k0/26244/0","",0]})";
  request.prepare_payload();
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response.body();
}

void printSoak(const char* name, int consoles, const Result& r, const std::vector<double>& rss) {
  std::printf("| %s | %d | %zu | %llu | %.2f | %.2f | %.1f | %llu | %llu | %.0f | %.0f |\n", name,
              consoles, r.answers, static_cast<unsigned long long>(r.clockReads), r.p50, r.p99,
              r.max, static_cast<unsigned long long>(r.errors),
              static_cast<unsigned long long>(r.slowConsoles), rss.empty() ? 0 : rss.front(),
              rss.size() < 2 ? 0 : rss.back());
  std::fflush(stdout);
}

// A night of consoles against the server, then the same generator against nginx answering
// every call with the server's own answer bytes. RSS is sampled at minute 1 and at the end.
void soak(const std::filesystem::path& dir, const bench::ServerProcess& process, int minutes,
          int consoles) {
  const auto address = boost::asio::ip::make_address("127.0.0.1");
  const auto length = std::chrono::minutes(minutes);
  const std::vector<Clock::duration> rssAt = {std::chrono::minutes(1), length - 1s};
  std::printf(
      "| server | consoles | answers | clock reads | p50 ms | p99 ms | max ms | errors | "
      "starved (no answer in 10 s) | RSS MiB at 1 min | RSS MiB at %d min |\n",
      minutes);
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  const boost::asio::ip::tcp::endpoint server{address, process.port()};
  const std::string answer = liveAnswer(server);
  {
    Sampler rss(rssAt, [&] { return process.rssMiB(); });
    const Result r = run(server, consoles, kConsolePoll, kConsoleRamp, kConsoleRamp,
                         length - kConsoleRamp, true);
    printSoak("kaldora-dispatchd", consoles, r, rss.values());
  }
  bench::NginxProcess nginx(dir / "nginx", answer, consoles);
  Sampler rss(rssAt, [&] { return nginx.rssMiB(); });
  const Result r = run({address, nginx.port()}, consoles, kConsolePoll, kConsoleRamp, kConsoleRamp,
                       length - kConsoleRamp, true);
  printSoak("nginx (same answer bytes)", consoles, r, rss.values());
}

}  // namespace

// Read speed with the history on and off, in the same run: three rounds of 16 clients each,
// alternating, so that the machine's other load falls on both alike; which goes first changes
// from round to round, so that neither always meets what the other left behind.
void compareHistory(const std::filesystem::path& dir) {
  std::printf("| round | history | requests/s | p50 ms | p99 ms | server CPU s |\n");
  std::printf("|---:|---|---:|---:|---:|---:|\n");
  double total[2] = {0, 0};
  for (int round = 1; round <= 3; ++round) {
    for (const bool later : {false, true}) {
      const bool on = later != (round % 2 == 0);
      std::vector<std::string> options{"--history-db",
                                       on ? "sqlite:" + (dir / "history.db").string() : "none"};
      bench::ServerProcess process(dir, withAnonymousConsoles(options));
      const boost::asio::ip::tcp::endpoint endpoint{boost::asio::ip::make_address("127.0.0.1"),
                                                    process.port()};
      const Result r = run(endpoint, 16, {}, 1s, kThroughputWarmup, kThroughputMeasure);
      total[on] += r.perSecond;
      std::printf("| %d | %s | %.0f | %.2f | %.2f | %.1f |\n", round, on ? "on" : "off",
                  r.perSecond, r.p50, r.p99, process.cpuSeconds());
      std::fflush(stdout);
    }
  }
  std::printf("\nhistory on / off: %.3f\n", total[1] / total[0]);
}

// A port free at the moment; the servers bind it soon after.
unsigned short freePort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Reads the simulated controllers have answered so far, from the control endpoint.
double simulatorReads(unsigned short controlPort, int controllers) {
  namespace http = boost::beast::http;
  boost::asio::io_context context;
  boost::beast::tcp_stream stream(context);
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), controlPort});
  boost::beast::flat_buffer buffer;
  double total = 0;
  for (int i = 0; i < controllers; ++i) {
    http::request<http::string_body> request{http::verb::get, "/sim/" + loginOf(i), 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    total += nlohmann::json::parse(response.body())["reads"].get<double>();
  }
  return total;
}

// Many logins with one password: one hash (argon2id is slow on purpose) on every line.
void writeUsers(const std::filesystem::path& file, int logins) {
  const auto one = file.parent_path() / "one-user";
  server::addUser(one, loginOf(0), "bench-password");
  std::ifstream in(one);
  std::string line;
  std::getline(in, line);
  const std::string hash = line.substr(line.find(' '));
  std::ofstream out(file);
  for (int i = 0; i < logins; ++i) out << loginOf(i) << hash << "\n";
  out.close();
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(one);
}

// 10 000 consoles polling every 4 s, spread over 2 500 controllers: first on the built-in
// simulator, then on a server whose controllers are a second server's simulator behind the
// LwM2M REST gateway. The upstream requests are the reads the simulator answered while
// measuring.
void compareGateway(const std::filesystem::path& dir) {
  constexpr int kControllers = 2500;
  constexpr int kConsoles = 9500;
  const auto address = boost::asio::ip::make_address("127.0.0.1");
  const std::vector<std::string> many = {
      "--max-connections", "15000", "--max-connections-per-peer", "15000", "--history-db", "none"};
  const auto folder = [&](const char* name) {
    const auto made = dir / name;
    std::filesystem::create_directories(made);
    writeUsers(made / "users", kControllers);
    return made;
  };
  std::printf(
      "| controllers | consoles | answers/s | p50 ms | p99 ms | max ms | errors | waited > 10 s | "
      "upstream requests/s | server RSS MiB |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  const auto print = [&](const char* name, const Result& r, double upstream, double rss) {
    std::printf("| %s | %d | %.0f | %.2f | %.2f | %.1f | %llu | %llu | %s | %.0f |\n", name,
                kConsoles, r.perSecond, r.p50, r.p99, r.max,
                static_cast<unsigned long long>(r.errors),
                static_cast<unsigned long long>(r.slowConsoles),
                upstream < 0 ? "-" : std::to_string(static_cast<long>(upstream)).c_str(), rss);
    std::fflush(stdout);
  };
  {
    bench::ServerProcess builtIn(folder("builtin"), withAnonymousConsoles(many));
    const Result r = run({address, builtIn.port()}, kConsoles, kConsolePoll, kConsoleRamp,
                         kConsoleRamp + kConsolePoll, kConsoleMeasure, true, kControllers);
    print("built-in simulator", r, -1, builtIn.rssMiB());
  }
  const auto rest = freePort();
  const auto control = freePort();
  bench::ServerProcess simulator(
      folder("upstream"),
      {"--serve-lwm2m-rest", "127.0.0.1:" + std::to_string(rest), "--sim-control",
       "127.0.0.1:" + std::to_string(control), "--history-db", "none"});
  auto options = many;
  options.insert(options.end(),
                 {"--controllers", "http://127.0.0.1:" + std::to_string(rest) + "/api"});
  bench::ServerProcess gateway(folder("gateway"), withAnonymousConsoles(options));
  const auto warmup = kConsoleRamp + kConsolePoll;
  std::vector<Clock::time_point> sampledAt;
  Sampler reads({100ms + warmup, 100ms + warmup + kConsoleMeasure}, [&] {
    sampledAt.push_back(Clock::now());
    return simulatorReads(control, kControllers);
  });
  const Result r = run({address, gateway.port()}, kConsoles, kConsolePoll, kConsoleRamp, warmup,
                       kConsoleMeasure, true, kControllers);
  const auto counts = reads.values();
  const double seconds = std::chrono::duration<double>(sampledAt[1] - sampledAt[0]).count();
  print("LwM2M gateway to the simulator's REST API", r, (counts[1] - counts[0]) / seconds,
        gateway.rssMiB());
}

constexpr int kBalancedConsoles = 9500;

void requireHaproxy() {
  if (!testsupport::HaproxyProcess::installed()) {
    throw std::runtime_error(testsupport::HaproxyProcess::kProgram.string() +
                             " is not there (Debian package haproxy)");
  }
}

// Servers (0: one, no balancer; 1 or 2 behind HAProxy, round robin, which they trust), each in
// a folder of its own with dir's users file, and where the consoles connect.
struct Fleet {
  std::vector<std::unique_ptr<bench::ServerProcess>> processes;
  std::unique_ptr<testsupport::HaproxyProcess> haproxy;
  unsigned short port = 0;

  Fleet(const std::filesystem::path& dir, int servers, std::vector<std::string> options) {
    if (servers > 0) options.insert(options.end(), {"--trusted-proxy", "127.0.0.1"});
    std::vector<unsigned short> ports;
    for (int i = 0; i < std::max(servers, 1); ++i) {
      const auto own = dir / ("server" + std::to_string(i));
      std::filesystem::create_directories(own);
      std::filesystem::copy_file(dir / "users", own / "users",
                                 std::filesystem::copy_options::overwrite_existing);
      processes.push_back(std::make_unique<bench::ServerProcess>(own, options));
      ports.push_back(processes.back()->port());
    }
    port = ports.front();
    if (servers == 0) return;
    haproxy = std::make_unique<testsupport::HaproxyProcess>(
        dir,
        testsupport::BalancerSetup{.servers = ports, .maxConnections = kBalancedConsoles + 200});
    std::vector<std::string> names = {"dispatch1"};
    if (servers == 2) names.push_back("dispatch2");
    if (!haproxy->waitStatus(names, "UP")) {
      throw std::runtime_error("HAProxy does not find the servers up:\n" + haproxy->logText());
    }
    port = haproxy->port();
  }
  double cpuSeconds() const {
    double cpu = 0;
    for (const auto& process : processes) cpu += process->cpuSeconds();
    return cpu;
  }
  // HAProxy's alerts, if it had any.
  void tellAlerts() const {
    if (haproxy && haproxy->logText().find("ALERT") != std::string::npos) {
      std::printf("\nHAProxy said:\n%s\n", haproxy->logText().c_str());
    }
  }
};

// 9 500 consoles polling every 4 s: on one server directly, then through HAProxy (the example
// configuration, round robin, send-proxy-v2) on one server and on two. HAProxy holds two
// descriptors a console, and the descriptor limit here is 20 000 (no raising it without
// CAP_SYS_RESOURCE): so 9 500, not 10 000. Behind HAProxy the servers trust it on 127.0.0.1;
// they keep no history: the consoles' reads are measured.
void compareBalancer(const std::filesystem::path& dir) {
  requireHaproxy();
  std::printf(
      "| path | consoles | answers | answers/s | p50 ms | p99 ms | max ms | errors | "
      "waited > 10 s | servers' CPU s | load average |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const int servers : {0, 1, 2}) {  // 0: one server, no balancer
    const Fleet fleet(
        dir, servers,
        withAnonymousConsoles({"--max-connections", "15000", "--max-connections-per-peer", "15000",
                               "--history-db", "none"}));
    const Result r =
        run({boost::asio::ip::make_address("127.0.0.1"), fleet.port}, kBalancedConsoles,
            kConsolePoll, kConsoleRamp, kConsoleRamp + kConsolePoll, kConsoleMeasure);
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    const std::string path = servers == 0   ? "direct, one server"
                             : servers == 1 ? "HAProxy, one server"
                                            : "HAProxy, two servers";
    std::printf("| %s | %d | %zu | %.0f | %.2f | %.2f | %.1f | %llu | %llu | %.1f | %.1f |\n",
                path.c_str(), kBalancedConsoles, r.answers, r.perSecond, r.p50, r.p99, r.max,
                static_cast<unsigned long long>(r.errors),
                static_cast<unsigned long long>(r.slowConsoles), fleet.cpuSeconds(), load);
    std::fflush(stdout);
    fleet.tellAlerts();
  }
}

// The same with every console logged in (the servers share their sessions through the
// PostgreSQL history named by database): each logs in, over 40 s, from an address of its own (so
// that the per-address login rules count it apart, as real desks), then reads in its session. The
// last path closes each console's connection after every call, so that round robin moves it from
// server to server and each server meets sessions the other made. The users' password hash is
// made cheap here: the argon2id cost is the login's own, measured elsewhere, and 9 500 logins
// at its full cost would take minutes of both cores.
void compareBalancerLogins(const std::filesystem::path& dir, const std::string& database) {
  requireHaproxy();
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  char hash[crypto_pwhash_STRBYTES];
  const std::string password = "bench-password";
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0) {
    throw std::runtime_error("cannot hash the bench's password");
  }
  {
    std::ofstream out(dir / "users");
    for (int i = 0; i < kLogins; ++i) out << loginOf(i) << ' ' << hash << "\n";
  }
  std::filesystem::permissions(
      dir / "users", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The consoles log in spread over this, as a shift's desks do, rather than all within one
  // poll period.
  constexpr auto kLoginRamp = 40s;
  std::printf(
      "| path | consoles | logins refused | login p50 ms | login p99 ms | answers | answers/s | "
      "p50 ms | p99 ms | max ms | errors | waited > 10 s | servers' CPU s | load average |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  struct Path {
    int servers;  // 0: one server, no balancer
    bool reconnect;
    const char* name;
  };
  for (const Path path :
       {Path{0, false, "direct, one server"}, Path{1, false, "HAProxy, one server"},
        Path{2, false, "HAProxy, two servers"},
        Path{2, true, "HAProxy, two servers, a connection a call"}}) {
    const Fleet fleet(dir, path.servers,
                      {"--max-connections", "15000", "--max-connections-per-peer", "15000",
                       "--history-db", database});
    const Result r =
        run({boost::asio::ip::make_address("127.0.0.1"), fleet.port}, kBalancedConsoles,
            kConsolePoll, kLoginRamp, kLoginRamp + kConsolePoll, kConsoleMeasure, false, kLogins,
            [&](bench::ClientPlan& plan, int i) {
              plan.password = password;
              plan.reconnect = path.reconnect;
              // 127.1.B.C: 250 prefixes (/24) of 38 desks each.
              plan.from = "127.1." + std::to_string(i % 250) + "." + std::to_string(1 + i / 250);
            });
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    std::printf(
        "| %s | %d | %llu of %zu | %.2f | %.2f | %zu | %.0f | %.2f | %.2f | %.1f | %llu | %llu | "
        "%.1f | %.1f |\n",
        path.name, kBalancedConsoles, static_cast<unsigned long long>(r.loginsRefused), r.logins,
        r.loginP50, r.loginP99, r.answers, r.perSecond, r.p50, r.p99, r.max,
        static_cast<unsigned long long>(r.errors), static_cast<unsigned long long>(r.slowConsoles),
        fleet.cpuSeconds(), load);
    if (!r.firstRefusal.empty())
      std::printf("\nfirst login refused: %s\n\n", r.firstRefusal.c_str());
    std::fflush(stdout);
    fleet.tellAlerts();
  }
}

int main(int argc, char** argv) {
  const bool soakRun = argc >= 3 && std::string(argv[1]) == "--soak";
  const bool loginsRun = argc > 1 && std::string(argv[1]) == "--balancer-logins";
  if (argc > 1 && !soakRun && !loginsRun && std::string(argv[1]) != "--history" &&
      std::string(argv[1]) != "--gateway" && std::string(argv[1]) != "--balancer") {
    std::cerr << "usage: server_bench [--soak MINUTES [CONSOLES] | --history | --gateway | "
                 "--balancer | --balancer-logins]\n";
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  try {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kaldora-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    if (loginsRun) {
      const char* database = std::getenv("KALDORA_TEST_POSTGRES");
      if (!database) {
        throw std::runtime_error("--balancer-logins runs under tests/history/with-postgres.sh");
      }
      compareBalancerLogins(dir, database);
      std::filesystem::remove_all(dir);
      return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--gateway") {
      compareGateway(dir);
      std::filesystem::remove_all(dir);
      return 0;
    }
    for (int i = 0; i < kLogins; ++i) {
      server::addUser(dir / "users", loginOf(i), "bench-password");
    }
    if (argc > 1 && std::string(argv[1]) == "--balancer") {
      compareBalancer(dir);
      std::filesystem::remove_all(dir);
      return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--history") {
      compareHistory(dir);
      std::filesystem::remove_all(dir);
      return 0;
    }
    // All the bench's connections come from 127.0.0.1.
    bench::ServerProcess process(
        dir, withAnonymousConsoles(
                 {"--max-connections", "15000", "--max-connections-per-peer", "15000"}));
    const boost::asio::ip::tcp::endpoint endpoint{boost::asio::ip::make_address("127.0.0.1"),
                                                  process.port()};
    std::printf("server: %s, %u cores, client threads %d, descriptor limit %lu\n\n",
                KALDORA_DISPATCHD, std::thread::hardware_concurrency(), kClientThreads,
                static_cast<unsigned long>(limit.rlim_cur));
    if (soakRun) {
      soak(dir, process, std::stoi(argv[2]), argc > 3 ? std::stoi(argv[3]) : 10000);
      std::filesystem::remove_all(dir);
      return 0;
    }

    std::printf("| keep-alive clients | requests/s | p50 ms | p99 ms | max ms | errors |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    for (const int clients : {1, 16, 1000}) {
      const Result r = run(endpoint, clients, {}, 1s, kThroughputWarmup, kThroughputMeasure);
      std::printf("| %d | %.0f | %.2f | %.2f | %.1f | %llu |\n", clients, r.perSecond, r.p50, r.p99,
                  r.max, static_cast<unsigned long long>(r.errors));
      std::fflush(stdout);
    }

    std::printf(
        "\n| consoles (4 s poll) | answers | answers/s | p50 ms | p99 ms | max ms | "
        "errors | waited > 10 s | server RSS MiB |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const int consoles : {1000, 10000}) {
      const Result r = run(endpoint, consoles, kConsolePoll, kConsoleRamp,
                           kConsoleRamp + kConsolePoll, kConsoleMeasure);
      std::printf("| %d | %zu | %.0f | %.2f | %.2f | %.1f | %llu | %llu | %.0f |\n", consoles,
                  r.answers, r.perSecond, r.p50, r.p99, r.max,
                  static_cast<unsigned long long>(r.errors),
                  static_cast<unsigned long long>(r.slowConsoles), process.rssMiB());
      std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
  } catch (const std::exception& e) {
    std::cerr << "server_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
