// Measures the sessions and login counts several servers share through PostgreSQL:
//  - a console's login on one server: authorize() until the shared table holds it, one login
//    at a time and from 8 threads at once (as the password-check threads call it);
//  - a console's first call on another server: recall() of a session it does not hold;
//  - the uses written back: 20 000 sessions each used once past their write-back period,
//    until the database has all of them;
//  - a refused login's upsert and the check before a password.
// Usage: KALDORA_PG_FSYNC=on tests/history/with-postgres.sh
// build/release/bench/cluster/cluster_bench
#include "auth/AuthLimiter.h"
#include "auth/SessionStore.h"
#include "cluster/PgLoginLedger.h"
#include "cluster/PgSessionShare.h"
#include "history/PostgresConnection.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using Clock = steady_clock;

struct Server {
  Server(const std::string& url, milliseconds idle)
      : share(url, idle, idle),
        sessions({.anonymousIdle = minutes(10),
                  .authorizedIdle = idle,
                  .maxSessions = 100000,
                  .anonymousPerAddress = 100000,
                  .anonymousPerPrefix = 100000},
                 &share) {}
  cluster::PgSessionShare share;
  server::SessionStore sessions;
};

double ms(Clock::duration d) { return duration<double, std::milli>(d).count(); }

// prefix and the number i (not prefix + std::to_string(i): GCC 12 warns falsely about that).
std::string named(const char* prefix, int i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

void report(const char* what, std::vector<double> times, Clock::duration total) {
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) {
    return times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))];
  };
  const auto count = static_cast<double>(times.size());
  std::printf("| %s | %zu | %.0f | %.2f | %.2f | %.2f |\n", what, times.size(),
              count / duration<double>(total).count(), at(0.5), at(0.99), times.back());
}

// Sessions made on server a from 192.0.2.x, authorized from threads at once.
std::vector<std::string> logins(Server& a, int count, int threads, std::vector<double>& times) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    ids.push_back(a.sessions.create(named("192.0.2.", i % 250)).id);
  }
  std::vector<std::vector<double>> each(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = t; i < count; i += threads) {
        const auto start = Clock::now();
        a.sessions.authorize(ids[static_cast<std::size_t>(i)], named("k", i % 1000));
        each[static_cast<std::size_t>(t)].push_back(ms(Clock::now() - start));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (auto& part : each) times.insert(times.end(), part.begin(), part.end());
  return ids;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const char* url = std::getenv("KALDORA_TEST_POSTGRES");
  if (!url) {
    std::fprintf(stderr, "run through tests/history/with-postgres.sh\n");
    return 1;
  }
  history::PostgresConnection(url).execute("DROP TABLE IF EXISTS shared_sessions, login_refusals");
  std::printf(
      "| what | count | per s | p50 ms | p99 ms | max ms |\n|---|---:|---:|---:|---:|---:|\n");
  {
    Server a(url, hours(12));
    Server b(url, hours(12));
    std::vector<double> times;
    auto start = Clock::now();
    logins(a, 2000, 1, times);
    report("login, one at a time", times, Clock::now() - start);
    times.clear();
    start = Clock::now();
    const auto ids = logins(a, 8000, 8, times);
    report("login, 8 threads", times, Clock::now() - start);
    times.clear();
    start = Clock::now();
    for (std::size_t i = 0; i < 4000; ++i) {
      const auto one = Clock::now();
      std::promise<void> done;
      b.sessions.recall(ids[i], [&] { done.set_value(); });
      done.get_future().get();
      times.push_back(ms(Clock::now() - one));
    }
    report("first call on another server (recall)", times, Clock::now() - start);
  }
  {
    // Written back every 5 s at most: each use past that is one UPDATE, in batches.
    Server a(url, minutes(10));
    std::vector<double> times;
    std::vector<std::string> ids = logins(a, 20000, 8, times);
    std::this_thread::sleep_for(a.sessions.syncPeriod() + milliseconds(100));
    const auto start = Clock::now();
    for (const auto& id : ids) {
      if (!a.sessions.touch(id)) throw std::logic_error("a session was lost");
    }
    while (a.share.pending() > 0) std::this_thread::sleep_for(milliseconds(1));
    const auto took = Clock::now() - start;
    std::printf("| uses written back, 20 000 at once | 20000 | %.0f | | | %.1f (all) |\n",
                20000 / duration<double>(took).count(), ms(took));
  }
  {
    cluster::PgLoginLedger ledger(url);
    server::AuthLimiter limiter(
        5, seconds(30),
        {.refusalsPerAddress = 1 << 30, .refusalsPerPrefix = 1 << 30, .window = minutes(1)},
        &ledger);
    std::vector<double> admits;
    std::vector<double> refusals;
    const auto start = Clock::now();
    for (int i = 0; i < 4000; ++i) {
      const std::string login = named("x", i);
      const std::string peer = named("198.51.100.", i % 250);
      const auto now = server::AuthLimiter::Clock::now();
      limiter.admit(login, peer, now);
      auto one = Clock::now();
      limiter.confirm(login, peer);
      admits.push_back(ms(Clock::now() - one));
      one = Clock::now();
      limiter.checked(login, peer, false, now);
      refusals.push_back(ms(Clock::now() - one));
    }
    const auto took = Clock::now() - start;
    report("check before a password", admits, took);
    report("refusal counted (one upsert)", refusals, took);
  }
  return 0;
}
