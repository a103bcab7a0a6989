#include "cluster/PgControllerLocks.h"

#include <algorithm>
#include <iostream>
#include <set>

namespace cluster {
namespace {

// A host that vanishes without closing its connection keeps its locks until the database sees
// the connection dead: its keepalive probes say so within seconds instead of hours. Each
// connection also holds a shared lock that marks its server present, so that the servers can
// count themselves. Set on every new connection.
const std::string kSetup =
    "SELECT set_config('tcp_keepalives_idle', '2', false), "
    "set_config('tcp_keepalives_interval', '1', false), "
    "set_config('tcp_keepalives_count', '2', false), "
    "pg_advisory_lock_shared(" +
    std::to_string(PgControllerLocks::kPresence) + ", 0)";

// The servers present, and the controllers' locks this connection holds.
constexpr const char* kServers =
    "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2 AND granted "
    "AND classid = $1::BIGINT::OID AND objid = 0";
constexpr const char* kHeld =
    "SELECT objid::BIGINT FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2 "
    "AND granted AND pid = pg_backend_pid() AND classid = $1::BIGINT::OID";
constexpr const char* kRelease =
    "SELECT pg_advisory_unlock($1::INTEGER, k::INTEGER) FROM unnest($2::BIGINT[]) AS k";
// Tries the keys in their order and stops at the limit: the filter runs row by row as the
// limit asks for them, so no lock past it is taken.
constexpr const char* kTake =
    "SELECT k FROM unnest($2::BIGINT[]) AS k "
    "WHERE pg_try_advisory_lock($1::INTEGER, k::INTEGER) LIMIT $3";

std::string arrayOf(const std::vector<long long>& keys) {
  std::string array = "{";
  for (const long long key : keys) {
    if (array.size() > 1) array += ',';
    array += std::to_string(key);
  }
  return array + '}';
}

}  // namespace

PgControllerLocks::PgControllerLocks(const std::string& conninfo)
    : db_(conninfo, history::PostgresConnection::Start::MayWait, kSetup) {}

std::int32_t PgControllerLocks::keyOf(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::int32_t>(hash & 0x7FFFFFFFu);
}

std::vector<char> PgControllerLocks::refresh(const std::vector<std::string>& names) {
  std::set<long long> keys;
  for (const auto& name : names) keys.insert(keyOf(name));
  std::set<long long> mine;
  try {
    const long long servers =
        std::max(1LL, db_.query(kServers, {static_cast<long long>(kPresence)}).at(0).integer(0));
    for (const auto& row : db_.query(kHeld, {static_cast<long long>(kNamespace)})) {
      mine.insert(row.integer(0));
    }
    const auto share =
        static_cast<std::size_t>((static_cast<long long>(keys.size()) + servers - 1) / servers);
    // Keys this server no longer has, and those past its share (the last ones), go back.
    std::vector<long long> release;
    for (const long long key : mine) {
      if (!keys.contains(key)) release.push_back(key);
    }
    for (auto it = mine.rbegin(); it != mine.rend() && mine.size() - release.size() > share; ++it) {
      if (keys.contains(*it)) release.push_back(*it);
    }
    if (!release.empty()) {
      db_.query(kRelease, {static_cast<long long>(kNamespace), arrayOf(release)});
      for (const long long key : release) mine.erase(key);
    }
    if (mine.size() < share) {
      std::vector<long long> free;
      for (const long long key : keys) {
        if (!mine.contains(key)) free.push_back(key);
      }
      for (const auto& row : db_.query(kTake, {static_cast<long long>(kNamespace), arrayOf(free),
                                               static_cast<long long>(share - mine.size())})) {
        mine.insert(row.integer(0));
      }
    }
  } catch (const history::DatabaseError& e) {
    if (!away_) {
      away_ = true;
      std::cerr << "kaldora-dispatchd: which server polls which controller cannot be settled ("
                << e.what() << "); this server polls those it had meanwhile" << std::endl;
    }
    if (!reached_ || last_.size() != names.size()) last_.assign(names.size(), 1);
    return last_;
  }
  if (away_) {
    away_ = false;
    std::cerr << "kaldora-dispatchd: the controllers' owners are settled again" << std::endl;
  }
  reached_ = true;
  last_.clear();
  for (const auto& name : names) last_.push_back(mine.contains(keyOf(name)) ? 1 : 0);
  return last_;
}

}  // namespace cluster
