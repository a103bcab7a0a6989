#include "cluster/PgLoginLedger.h"

#include "cluster/SharedSchema.h"

#include <iostream>
#include <string>

namespace cluster {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetry = 1s;
constexpr auto kWaitForTurn = 1s;
// Stale rows are deleted at most this often by each server.
constexpr auto kPrunePeriod = 1min;

enum Scope : long long { kPair = 0, kAddress = 1, kPrefix = 2 };

std::string pairOf(const std::string& login, const std::string& address) {
  return address + " " + login;  // an address has no space
}

}  // namespace

PgLoginLedger::PgLoginLedger(const std::string& conninfo)
    : db_(conninfo, history::PostgresConnection::Start::MayWait) {}

template <class F>
auto PgLoginLedger::guarded(F what) -> decltype(what()) {
  // A database that does not answer (a host gone without a word) holds one check, not all
  // of them: the others count locally meanwhile.
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!lock.try_lock_for(kWaitForTurn)) {
    if (!busySaid_.exchange(true)) {
      std::cerr << "kaldora-dispatchd: the shared login counts are too slow to answer in time; "
                   "refused logins are counted on this server meanwhile"
                << std::endl;
    }
    throw Unavailable("the shared login counts are busy");
  }
  busySaid_ = false;
  if (away_ && std::chrono::steady_clock::now() - failedAt_ < kRetry) {
    throw Unavailable("the shared login counts are away");
  }
  try {
    if (!schemaMade_) {
      makeSharedSchema(db_);
      schemaMade_ = true;
    }
    auto result = what();
    if (away_) {
      away_ = false;
      std::cerr << "kaldora-dispatchd: the shared login counts are reached again" << std::endl;
    }
    return result;
  } catch (const history::DatabaseError& e) {
    failedAt_ = std::chrono::steady_clock::now();
    if (!away_) {
      away_ = true;
      std::cerr << "kaldora-dispatchd: the shared login counts cannot be reached (" << e.what()
                << "); each server counts refused logins on its own meanwhile" << std::endl;
    }
    throw Unavailable("the shared login counts are away");
  }
}

server::LoginLedger::Verdict PgLoginLedger::admit(const std::string& login,
                                                  const std::string& address,
                                                  const std::string& prefix, const Rules& rules) {
  return guarded([&] {
    const auto rows =
        db_.query(std::string("SELECT scope, locked_until_ms, paid_back_ms, ") + kDatabaseNowMs +
                      " FROM login_refusals WHERE (scope = 0 AND subject = $1) OR "
                      "(scope = 1 AND subject = $2) OR (scope = 2 AND subject = $3)",
                  {pairOf(login, address), address, prefix});
    bool throttled = false;
    for (const auto& row : rows) {
      const long long now = row.integer(3);
      const long long scope = row.integer(0);
      if (scope == kPair && now < row.integer(1)) return Verdict::Locked;
      const long long cost =
          (scope == kAddress ? rules.perAddressRefusal : rules.perPrefixRefusal).count();
      // As the local throttle: over when one more refusal would leave more than the window
      // to pay back.
      if (scope != kPair && cost > 0 &&
          std::max(row.integer(2), now) + cost > now + rules.window.count()) {
        throttled = true;
      }
    }
    return throttled ? Verdict::Throttled : Verdict::Admitted;
  });
}

void PgLoginLedger::refused(const std::string& login, const std::string& address,
                            const std::string& prefix, const Rules& rules) {
  guarded([&] {
    // All three counts in one statement. A pair locked already does not count on; one that
    // reaches the bound is locked and starts again from zero. A throttle's key owes one more
    // refusal's cost, from now at the earliest. EXCLUDED.last_ms is the database's now.
    const auto rows = db_.query(
        std::string("INSERT INTO login_refusals AS t "
                    "(scope, subject, refusals, locked_until_ms, paid_back_ms, last_ms) "
                    "SELECT v.scope, v.subject, "
                    "CASE WHEN v.scope = 0 AND $4 <= 1 THEN 0 ELSE 1 END, "
                    "CASE WHEN v.scope = 0 AND $4 <= 1 THEN n.ms + $5 ELSE 0 END, "
                    "n.ms + v.cost, n.ms "
                    "FROM (VALUES (0, $1::TEXT, 0::BIGINT), (1, $2, $6::BIGINT), "
                    "(2, $3, $7::BIGINT)) AS v(scope, subject, cost), (SELECT ") +
            kDatabaseNowMs +
            " AS ms) AS n WHERE v.scope = 0 OR v.cost > 0 "
            "ON CONFLICT (scope, subject) DO UPDATE SET "
            "refusals = CASE WHEN t.scope <> 0 OR t.locked_until_ms > EXCLUDED.last_ms "
            "THEN t.refusals WHEN t.refusals + 1 >= $4 THEN 0 ELSE t.refusals + 1 END, "
            "locked_until_ms = CASE WHEN t.scope = 0 AND t.locked_until_ms <= EXCLUDED.last_ms "
            "AND t.refusals + 1 >= $4 THEN EXCLUDED.last_ms + $5 ELSE t.locked_until_ms END, "
            "paid_back_ms = CASE WHEN t.scope = 0 THEN 0 ELSE GREATEST(t.paid_back_ms, "
            "EXCLUDED.last_ms) + (EXCLUDED.paid_back_ms - EXCLUDED.last_ms) END, "
            "last_ms = EXCLUDED.last_ms RETURNING last_ms",
        {pairOf(login, address), address, prefix, static_cast<long long>(rules.maxRefusals),
         static_cast<long long>(rules.lockout.count()),
         static_cast<long long>(rules.perAddressRefusal.count()),
         static_cast<long long>(rules.perPrefixRefusal.count())});
    if (!rows.empty()) prune(rows[0].integer(0), rules);
    return 0;
  });
}

bool PgLoginLedger::accepted(const std::string& login, const std::string& address) {
  return guarded([&] {
    // Refusals in a row end with a right password, unless a lock came first.
    const auto rows = db_.query(
        std::string("UPDATE login_refusals SET refusals = 0 WHERE scope = 0 AND subject = $1 "
                    "RETURNING locked_until_ms > ") +
            kDatabaseNowMs,
        {pairOf(login, address)});
    return rows.empty() || rows[0].text(0) != "t";
  });
}

void PgLoginLedger::prune(long long now, const Rules& rules) {
  const auto at = std::chrono::steady_clock::now();
  if (at - prunedAt_ < kPrunePeriod) return;
  prunedAt_ = at;
  // A pair's refusals are forgotten once it has been quiet for a lockout's length, as the
  // local counts are; a throttle's key once it owes nothing.
  db_.query(
      "DELETE FROM login_refusals WHERE locked_until_ms <= $1 AND paid_back_ms <= $1 AND "
      "last_ms < $1 - $2",
      {now, static_cast<long long>(std::max(rules.lockout, rules.window).count())});
}

}  // namespace cluster
