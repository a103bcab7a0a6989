#pragma once
#include "history/PostgresConnection.h"
#include "poller/ControllerOwnership.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cluster {

// Each controller polled by one server of those sharing a PostgreSQL history: a server owns a
// controller while it holds a session-level advisory lock on a connection of its own, keyed by
// a fixed namespace and a hash of the controller's login. A server that dies loses its
// connection and so its locks, and the others take them at their next round. The servers share
// the controllers out evenly: each counts the servers present, gives back what is past its share
// and takes free ones up to it, so a server that joins gets its part within two rounds. Two
// logins with one hash are only polled by one server together.
class PgControllerLocks final : public server::ControllerOwnership {
 public:
  explicit PgControllerLocks(const std::string& conninfo);

  // Keeps the locks held up to its share, gives back the rest, and tries free ones up to it. While
  // the database cannot be reached, the controllers last owned stay owned (the connection's locks
  // are gone, and another server that reaches the database may take them); before it was ever
  // reached, all of them, as a server alone would.
  std::vector<char> refresh(const std::vector<std::string>& names) override;

  // The lock key of a name: FNV-1a, cut to 31 bits so that it reads back unchanged.
  static std::int32_t keyOf(const std::string& name);
  // The first half of every such lock's key, apart from the schema's and the upkeep's locks.
  static constexpr std::int32_t kNamespace = 0x4B444C50;
  // Each server's mark of being present: a shared lock on (kPresence, 0).
  static constexpr std::int32_t kPresence = 0x4B444C51;

 private:
  history::PostgresConnection db_;
  std::vector<char> last_;
  bool reached_ = false;
  bool away_ = false;
};

}  // namespace cluster
