#pragma once
#include "history/SqlConnection.h"

#include <map>
#include <string>

struct pg_conn;

namespace history {

// A PostgreSQL database through libpq. Statements are prepared on the server once per
// connection; a broken connection is re-established once before a statement fails.
class PostgresConnection final : public SqlConnection {
 public:
  // Fail: a server that cannot be reached throws. MayWait: the connection starts broken and
  // each statement tries to connect again, as after a lost connection (a text libpq cannot
  // read throws either way).
  enum class Start { Fail, MayWait };
  explicit PostgresConnection(const std::string& conninfo, Start start = Start::Fail);
  ~PostgresConnection() override;

  void execute(std::string_view sql) override;
  std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& values) override;
  long long changedRows() override { return changed_; }
  std::string_view serialKey() const override { return "BIGSERIAL PRIMARY KEY"; }
  std::string_view bucketTable() const override { return " WITH (fillfactor = 80)"; }
  void lockSchema() override;
  bool lockUpkeep(bool wait) override;
  bool isConnected() const;

 private:
  const std::string& prepared(std::string_view sql);
  void reconnectIfBroken();
  void connected();
  [[noreturn]] void fail(const std::string& what, const std::string& why) const;

  pg_conn* conn_ = nullptr;
  std::map<std::string, std::string, std::less<>> statements_;  // SQL text -> statement name
  long long changed_ = 0;
  bool inTransaction_ = false;
};

}  // namespace history
