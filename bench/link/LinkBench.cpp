// Round trip of one live-readings read through a fresh proxy, as the console
// makes it every poll, against the in-process dispatch server on loopback, in
// plain HTTP and over TLS (session kept alive, certificate verified at
// connect); beside them a raw TCP echo round trip on the same machine in the same run, so
// the two figures can be compared. Both report the median and the 99th
// percentile of single round trips.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Asio.h"
#include "http/TlsCertificate.h"
#include "link/DSClient1.h"
#include "link/ExchangeFormat.h"
#include "link/HttpTransport.h"
#include "link/SQLConnection.h"
#include "server/DispatchServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;

// Median and 99th percentile of the samples, in microseconds.
void report(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void sendReqRoundTrips(benchmark::State& state, bool tls) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kaldora-link-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  server::DispatchConfig config;
  config.listen = {"127.0.0.1", 0};
  config.usersFile = dir / "users";
  config.auditLog = dir / "audit.log";
  config.anonymousRead = true;  // the round trip is measured, not the login
  server::addUser(config.usersFile, "kotel1", "bench-password-1");
  serverlink::HttpTransport::Options options;
  if (tls) {
    const auto made = server::issueCertificate({.commonName = "bench", .hosts = {"127.0.0.1"}});
    config.tlsCertificate = dir / "server.crt";
    config.tlsKey = dir / "server.key";
    std::ofstream(config.tlsCertificate) << made.certificate;
    std::ofstream(config.tlsKey) << made.key;
    std::filesystem::permissions(config.tlsKey, std::filesystem::perms::owner_read);
    options.caFile = config.tlsCertificate.string();
  }
  server::DispatchServer server(config);
  server.start();

  serverlink::SQLConnection connection(std::make_unique<serverlink::HttpTransport>(options));
  if (tls) connection.Params().setValue("CommunicationProtocol", "https");
  connection.Params().remove(5);
  connection.Params().add("HostName=127.0.0.1");
  connection.Params().setValue("Port", std::to_string(server.port()));
  connection.setConnected(true);
  const std::string request =
      serverlink::exchange::requestText("kotel1", serverlink::exchange::Object::LiveReadings);

  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    serverlink::TSendRequestClient proxy(connection.DBXConnection());
    benchmark::DoNotOptimize(proxy.SendReq(request, "", 0));
    samples.push_back(micros(Clock::now() - start));
  }
  report(state, samples);
  connection.setConnected(false);
  server.stop();
  std::filesystem::remove_all(dir);
}

void BM_SendReqLiveReadings(benchmark::State& state) { sendReqRoundTrips(state, false); }
BENCHMARK(BM_SendReqLiveReadings)->Unit(benchmark::kMicrosecond)->Iterations(20000);

void BM_SendReqLiveReadingsTls(benchmark::State& state) { sendReqRoundTrips(state, true); }
BENCHMARK(BM_SendReqLiveReadingsTls)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// About the size of the console's request (headers and body).
constexpr std::size_t kEchoBytes = 300;

void BM_TcpEchoRoundTrip(benchmark::State& state) {
  boost::asio::io_context context;
  tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::thread echo([&] {
    tcp::socket peer(context);
    acceptor.accept(peer);
    peer.set_option(tcp::no_delay(true));
    std::array<char, 4096> buffer{};
    boost::system::error_code ec;
    for (;;) {
      const std::size_t n = peer.read_some(boost::asio::buffer(buffer), ec);
      if (ec) return;
      boost::asio::write(peer, boost::asio::buffer(buffer.data(), n), ec);
      if (ec) return;
    }
  });

  tcp::socket client(context);
  client.connect(acceptor.local_endpoint());
  client.set_option(tcp::no_delay(true));
  const std::string message(kEchoBytes, 'x');
  std::string answer(kEchoBytes, '\0');
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    boost::asio::write(client, boost::asio::buffer(message));
    boost::asio::read(client, boost::asio::buffer(answer));
    samples.push_back(micros(Clock::now() - start));
  }
  report(state, samples);
  client.close();
  echo.join();
}
BENCHMARK(BM_TcpEchoRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
