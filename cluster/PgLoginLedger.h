#pragma once
#include "auth/LoginLedger.h"
#include "history/PostgresConnection.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace cluster {

// The servers' shared lockout and login throttles in PostgreSQL (see server::LoginLedger):
// one row per login and address, per address and per prefix. A refusal is one upsert of the
// three rows; the check before a password reads them. Times are the database's clock, so the
// servers' clocks need not agree. Called from the password-check threads, one at a time.
class PgLoginLedger final : public server::LoginLedger {
 public:
  explicit PgLoginLedger(const std::string& conninfo);

  Verdict admit(const std::string& login, const std::string& address, const std::string& prefix,
                const Rules& rules) override;
  void refused(const std::string& login, const std::string& address, const std::string& prefix,
               const Rules& rules) override;
  bool accepted(const std::string& login, const std::string& address) override;

 private:
  // Runs what on the connection in turn, or throws Unavailable (the database's text to stderr, once
  // an outage). While the database is away it is tried again once a second, not at every
  // login.
  template <class F>
  auto guarded(F what) -> decltype(what());
  void prune(long long now, const Rules& rules);

  std::timed_mutex mutex_;
  history::PostgresConnection db_;
  bool schemaMade_ = false;
  bool away_ = false;
  // A check found the connection busy past its wait and counted on its own; said once until
  // a check gets its turn again.
  std::atomic<bool> busySaid_ = false;
  std::chrono::steady_clock::time_point failedAt_;
  std::chrono::steady_clock::time_point prunedAt_;
};

}  // namespace cluster
