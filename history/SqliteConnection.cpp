/*
 * Runs SQL on one SQLite file and returns result rows as text cells. The first query() with a
 * given SQL text compiles it through prepared(); later calls reset, rebind and step the same kept
 * statement. Rows are copied out in full before query() returns, so they do not depend on that
 * statement. execute() bypasses this cache. The handle is opened without SQLite's own mutex, so
 * two threads must not use one connection at the same time.
 */
#include "history/SqliteConnection.h"

#include <sqlite3.h>

namespace history {
namespace {

// How long a statement waits for another connection's write lock before it fails.
constexpr int kBusyTimeoutMs = 10'000;

}  // namespace

SqliteConnection::SqliteConnection(const std::string& path) : path_(path) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. A failed open usually
    // still leaves a handle to close; it is null when SQLite could not allocate one.
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw DatabaseError("cannot open the history database " + path + ": " + why);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    // WAL: readers see the last commit while the writer goes on. NORMAL: a commit survives a
    // crash of the program; only a power loss may take the last few back.
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA synchronous=NORMAL");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the handle must be closed here.
    sqlite3_close(db_);
    throw;
  }
}

SqliteConnection::~SqliteConnection() {
  // Statements go first: sqlite3_close refuses, and leaves the connection open, while one of them
  // is not finalized.
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

void SqliteConnection::fail(const std::string& what) const {
  throw DatabaseError("history database " + path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

void SqliteConnection::execute(std::string_view sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite allocated this message, so it is copied and then freed with sqlite3_free before the
    // throw.
    const std::string why = error ? error : "unknown error";
    sqlite3_free(error);
    throw DatabaseError("history database " + path_ + ": " + why);
  }
}

sqlite3_stmt* SqliteConnection::prepared(std::string_view sql) {
  if (const auto it = statements_.find(sql); it != statements_.end()) return it->second;
  // $N becomes ?N: SQLite's numbered placeholder binds by the same number.
  std::string text(sql);
  for (auto& ch : text) {
    if (ch == '$') ch = '?';
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()),
                         SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    fail("cannot prepare a statement");
  }
  // Kept under the caller's own text, with $N, because that is what the next lookup compares.
  statements_.emplace(std::string(sql), statement);
  return statement;
}

std::vector<SqlRow> SqliteConnection::query(std::string_view sql,
                                            const std::vector<SqlValue>& values) {
  sqlite3_stmt* statement = prepared(sql);
  // The reset comes first, as SQLite refuses to bind to a statement that is still running. It
  // keeps the old bindings, so they are cleared too: a parameter without a value is then NULL, not
  // the last call's value.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1: values[0] is bound to $1.
    const int index = static_cast<int>(i + 1);
    const int rc = std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(statement, index);
          } else if constexpr (std::is_same_v<T, long long>) {
            return sqlite3_bind_int64(statement, index, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(statement, index, v);
          } else if constexpr (std::is_same_v<T, SqlBlob>) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes: the kept statement stays bound after
            // the caller's values are gone.
            return sqlite3_bind_blob(statement, index, v.bytes.data(),
                                     static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
          } else {
            return sqlite3_bind_text(statement, index, v.data(), static_cast<int>(v.size()),
                                     SQLITE_TRANSIENT);
          }
        },
        values[i]);
    if (rc != SQLITE_OK) fail("cannot bind a value");
  }
  std::vector<SqlRow> rows;
  const int columns = sqlite3_column_count(statement);
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      sqlite3_reset(statement);
      fail("a statement failed");
    }
    std::vector<std::optional<std::string>> cells(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const int type = sqlite3_column_type(statement, c);
      if (type == SQLITE_NULL) continue;
      if (type == SQLITE_BLOB) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, c));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
        // SQLite gives a null pointer for an empty BLOB; the cell becomes an empty string, which
        // stays distinct from NULL.
        cells[static_cast<std::size_t>(c)] = bytes ? std::string(bytes, size) : std::string();
        continue;
      }
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      // The size is asked for after the text, since fetching the text may convert the value, as it
      // does for a number, and so change its size.
      cells[static_cast<std::size_t>(c)] =
          std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
    }
    rows.emplace_back(std::move(cells));
  }
  sqlite3_reset(statement);
  return rows;
}

long long SqliteConnection::changedRows() { return sqlite3_changes64(db_); }

}  // namespace history
