// One history poll round of many controllers, timed against the 4 s poll period: through the
// LwM2M gateway to the simulator's REST API (--serve-lwm2m-rest) on loopback, and beside it
// with the built-in simulator. All in one process: the simulator's REST API on an I/O thread
// of its own, the gateway on its own, the poller's round on the main thread.
//
//   poll_round_bench [CONTROLLERS] [--concurrency N] [--connections N] [--cases LETTERS]
//
// --cases picks rows: a all answering, t a tenth never answering, d all answering after 2 s,
// s the built-in simulator (default "atds").
// Rows: every controller answering; a tenth never answering (the REST API answers 504 after
// the gateway's ?timeout, 2 s); every controller answering after 2 s; and the built-in
// simulator for comparison. Each gateway row runs two rounds: the first, where every
// controller counts as answering, and the second, where the silent ones have a lane of their
// own.
#include "http/HttpListener.h"
#include "lwm2m/RestGateway.h"
#include "poller/HistoryPoller.h"
#include "sim/Simulator.h"
#include "simserve/SimGateway.h"
#include "simserve/SimRestService.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The simulator's REST API, each answer held back by delay.
class DelayedRest : public server::HttpHandler {
 public:
  DelayedRest(server::HttpHandler& inner, server::net::io_context& ioc,
              std::chrono::milliseconds delay)
      : inner_(inner), ioc_(ioc), delay_(delay) {}
  void handle(server::Request request, const server::tcp::endpoint& peer, server::Reply reply,
              server::Waiting waiting) override {
    if (delay_.count() == 0) return inner_.handle(std::move(request), peer, reply, waiting);
    auto timer = std::make_shared<server::net::steady_timer>(ioc_, delay_);
    timer->async_wait([this, timer, request = std::move(request), peer, reply,
                       waiting](boost::system::error_code) mutable {
      inner_.handle(std::move(request), peer, reply, waiting);
    });
  }

 private:
  server::HttpHandler& inner_;
  server::net::io_context& ioc_;
  std::chrono::milliseconds delay_;
};

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Round {
  double seconds = 0;
  std::size_t reachable = 0;
};

Round timedRound(server::HistoryPoller& poller) {
  const auto start = Clock::now();
  poller.pollAll();
  Round round;
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& [name, status] : poller.status()) round.reachable += status.reachable;
  return round;
}

void row(const std::string& what, int round, const Round& r, std::size_t controllers,
         std::uint64_t upstream) {
  std::printf("| %s | %d | %.2f | %s | %zu/%zu | %llu | %s |\n", what.c_str(), round, r.seconds,
              r.seconds <= 4.0 ? "yes" : "no", r.reachable, controllers,
              static_cast<unsigned long long>(upstream), loadAverage().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 5000;
  std::size_t concurrency = server::HistoryPoller::kDefaultConcurrency;
  std::size_t connections = lwm2m::GatewayOptions{}.maxConnections;
  std::string picked = "atds";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cases" && i + 1 < argc) {
      picked = argv[++i];
    } else if (arg == "--concurrency" && i + 1 < argc) {
      concurrency = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--connections" && i + 1 < argc) {
      connections = std::strtoul(argv[++i], nullptr, 10);
    } else {
      count = std::strtoul(argv[i], nullptr, 10);
    }
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("k" + std::to_string(i + 1));
  std::printf(
      "%zu controllers, --history-concurrency %zu, --controllers-connections %zu, "
      "--controllers-timeout 3s\n\n",
      count, concurrency, connections);
  std::printf(
      "| controllers | round | round s | within 4 s | read | upstream requests | load "
      "average |\n|---|---:|---:|---|---:|---:|---|\n");

  struct Case {
    char letter;
    std::string what;
    bool tenthSilent;
    std::chrono::milliseconds delay;
  };
  const Case cases[] = {
      {'a', "REST, all answering", false, 0ms},
      {'t', "REST, a tenth never answering", true, 0ms},
      {'d', "REST, all answering after 2 s", false, 2000ms},
  };
  for (const auto& c : cases) {
    if (picked.find(c.letter) == std::string::npos) continue;
    sim::Simulator simulator(names);
    if (c.tenthSilent) {
      for (std::size_t i = 0; i < count; i += 10) {
        simulator.controller(names[i]).control({{"reachable", false}});
      }
    }
    server::net::io_context ioc;
    server::SimRestService rest(simulator, ioc);
    DelayedRest delayed(rest, ioc, c.delay);
    server::HttpLimits limits;
    // One peer, the gateway, holds every connection.
    limits.maxConnectionsPerPeer = limits.maxConnectionsPerPrefix = limits.maxConnections;
    auto listener = std::make_shared<server::HttpListener>(ioc, server::HostPort{"127.0.0.1", 0},
                                                           delayed, limits);
    listener->run();
    std::thread io([&] { ioc.run(); });
    {
      lwm2m::GatewayOptions options;
      options.url = "http://127.0.0.1:" + std::to_string(listener->endpoint().port()) + "/api";
      options.maxConnections = connections;
      options.fresh = 0ms;
      lwm2m::RestGateway gateway(names, options);
      server::HistoryPoller poller(gateway, names, nullptr, 0ms, concurrency);
      for (int round = 1; round <= 2; ++round) {
        const auto before = gateway.upstreamRequests();
        const auto r = timedRound(poller);
        row(c.what, round, r, count, gateway.upstreamRequests() - before);
      }
      poller.stop();
      gateway.stop();
    }
    ioc.stop();
    io.join();
  }
  if (picked.find('s') != std::string::npos) {
    sim::Simulator simulator(names);
    server::SimGateway gateway(simulator);
    server::HistoryPoller poller(gateway, names, nullptr, 0ms, concurrency);
    for (int round = 1; round <= 2; ++round) {
      row("built-in simulator", round, timedRound(poller), count, 0);
    }
    poller.stop();
  }
  return 0;
}
