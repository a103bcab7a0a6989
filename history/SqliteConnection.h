#pragma once
#include "history/SqlConnection.h"

#include <map>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace history {

// A SQLite database file in WAL mode, so that readers never wait for the writer. Statements
// are prepared once and kept.
class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(const std::string& path);
  ~SqliteConnection() override;

  void execute(std::string_view sql) override;
  std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& values) override;
  long long changedRows() override;
  std::string_view serialKey() const override { return "INTEGER PRIMARY KEY AUTOINCREMENT"; }
  std::string_view bucketTable() const override { return " WITHOUT ROWID"; }
  std::string_view keyOrderedTable() const override { return " WITHOUT ROWID"; }
  std::string_view blobType() const override { return "BLOB"; }
  // The write lock first: a transaction that read before its first write fails at once, with
  // no wait, when another connection wrote meanwhile (as at a start, when several connections
  // make the schema).
  std::string_view begin() const override { return "BEGIN IMMEDIATE"; }
  void lockSchema() override {}                    // one file, one writer at a time anyway
  bool lockUpkeep(bool) override { return true; }  // one writer at a time anyway

 private:
  sqlite3_stmt* prepared(std::string_view sql);
  [[noreturn]] void fail(const std::string& what) const;

  sqlite3* db_ = nullptr;
  std::string path_;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

}  // namespace history
