#include "cluster/SharedSchema.h"

namespace cluster {

void makeSharedSchema(history::SqlConnection& db) {
  history::Transaction tx(db);
  db.lockSchema();
  // kind: 0 a console's session, 1 a browser's. id_hash: the SHA-256 of the id, in hex; the
  // id itself is never kept.
  db.execute(
      "CREATE TABLE IF NOT EXISTS shared_sessions (kind SMALLINT NOT NULL, id_hash TEXT NOT NULL, "
      "login TEXT NOT NULL, supervisor BOOLEAN NOT NULL, csrf TEXT NOT NULL, "
      "last_used_ms BIGINT NOT NULL, PRIMARY KEY (kind, id_hash))");
  db.execute(
      "CREATE INDEX IF NOT EXISTS shared_sessions_idle ON shared_sessions (kind, last_used_ms)");
  db.execute(
      "CREATE INDEX IF NOT EXISTS shared_sessions_login ON shared_sessions "
      "(kind, login, last_used_ms)");
  // scope: 0 a login from an address ("ADDRESS LOGIN"), 1 an address, 2 a /24 or /64.
  db.execute(
      "CREATE TABLE IF NOT EXISTS login_refusals (scope SMALLINT NOT NULL, subject TEXT NOT NULL, "
      "refusals INTEGER NOT NULL, locked_until_ms BIGINT NOT NULL, paid_back_ms BIGINT NOT NULL, "
      "last_ms BIGINT NOT NULL, PRIMARY KEY (scope, subject))");
  tx.commit();
}

long long msOf(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace cluster
