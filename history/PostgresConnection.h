#pragma once
#include "history/SqlConnection.h"

#include <array>
#include <map>
#include <string>

struct pg_conn;

namespace history {

// A PostgreSQL database through libpq. Statements are prepared on the server once per
// connection; a broken connection is re-established once before a statement fails.
class PostgresConnection final : public SqlConnection {
 public:
  // Fail: a server that cannot be reached throws. MayWait: nothing is asked yet; the first
  // statement connects, and each statement after a failed connect tries again, as after a
  // lost connection, so that a start does not wait on a database away (a text libpq cannot
  // read throws either way). setup: statements run on every new connection.
  enum class Start { Fail, MayWait };
  explicit PostgresConnection(const std::string& conninfo, Start start = Start::Fail,
                              std::string setup = {});
  ~PostgresConnection() override;

  void execute(std::string_view sql) override;
  std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& values) override;
  long long changedRows() override { return changed_; }
  std::string_view serialKey() const override { return "BIGSERIAL PRIMARY KEY"; }
  std::string_view bucketTable() const override { return " WITH (fillfactor = 80)"; }
  void lockSchema() override;
  bool lockUpkeep(bool wait) override;
  bool isConnected() const;

  // The settings of every connection of ours to the database, for libpq's connect functions
  // with expand_dbname set: a bounded connect and a bounded silence of an open connection, the
  // text's own settings winning. The values point into conninfo, which must outlive them.
  struct ConnectParams {
    std::array<const char*, 7> keys;
    std::array<const char*, 7> values;
  };
  static ConnectParams connectParams(const std::string& conninfo);

 private:
  const std::string& prepared(std::string_view sql);
  void reconnectIfBroken();
  void connect();
  void connected();
  [[noreturn]] void fail(const std::string& what, const std::string& why) const;

  const std::string conninfo_;
  const std::string setup_;
  pg_conn* conn_ = nullptr;
  std::map<std::string, std::string, std::less<>> statements_;  // SQL text -> statement name
  long long changed_ = 0;
  bool inTransaction_ = false;
};

}  // namespace history
