#include "cluster/PgControllerLocks.h"

#include <iostream>
#include <map>

namespace cluster {
namespace {

// A host that vanishes without closing its connection keeps its locks until the database sees
// the connection dead: its keepalive probes say so within seconds instead of hours. Set on
// every new connection.
constexpr const char* kKeepalives =
    "SELECT set_config('tcp_keepalives_idle', '2', false), "
    "set_config('tcp_keepalives_interval', '1', false), "
    "set_config('tcp_keepalives_count', '2', false)";

// One row per key: whether this connection holds its lock now. A lock already held is not
// taken again, which would only count it twice.
constexpr const char* kTake =
    "WITH held AS MATERIALIZED (SELECT objid::BIGINT AS key FROM pg_locks "
    "WHERE locktype = 'advisory' AND pid = pg_backend_pid() AND objsubid = 2 AND granted "
    "AND classid = $1::BIGINT::OID) "
    "SELECT wanted.key, CASE WHEN wanted.key IN (SELECT key FROM held) THEN TRUE "
    "ELSE pg_try_advisory_lock($1::INTEGER, wanted.key::INTEGER) END "
    "FROM unnest($2::BIGINT[]) AS wanted(key)";

}  // namespace

PgControllerLocks::PgControllerLocks(const std::string& conninfo)
    : db_(conninfo, history::PostgresConnection::Start::MayWait, kKeepalives) {}

std::int32_t PgControllerLocks::keyOf(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::int32_t>(hash & 0x7FFFFFFFu);
}

std::vector<char> PgControllerLocks::refresh(const std::vector<std::string>& names) {
  std::map<long long, bool> keys;
  for (const auto& name : names) keys.emplace(keyOf(name), false);
  std::string array = "{";
  for (const auto& [key, owned] : keys) {
    if (array.size() > 1) array += ',';
    array += std::to_string(key);
  }
  array += '}';
  try {
    for (const auto& row : db_.query(kTake, {static_cast<long long>(kNamespace), array})) {
      keys[row.integer(0)] = row.text(1) == "t";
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
  for (const auto& name : names) last_.push_back(keys[keyOf(name)] ? 1 : 0);
  return last_;
}

}  // namespace cluster
