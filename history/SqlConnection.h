#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace history {

// A failed database operation; the text names the database's own complaint.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes bound as a BLOB (SQLite) or BYTEA (PostgreSQL); read back as the cell's text, byte for
// byte.
struct SqlBlob {
  std::string bytes;
};

// A bound statement parameter.
using SqlValue = std::variant<std::nullptr_t, long long, double, std::string, SqlBlob>;

// One result row; a cell is empty for SQL NULL and holds the value's text otherwise (the bytes
// themselves for a BLOB or BYTEA).
class SqlRow {
 public:
  explicit SqlRow(std::vector<std::optional<std::string>> cells) : cells_(std::move(cells)) {}
  bool isNull(std::size_t column) const { return !cells_.at(column); }
  const std::string& text(std::size_t column) const;
  long long integer(std::size_t column) const;
  double real(std::size_t column) const;
  std::optional<long long> optionalInteger(std::size_t column) const;
  std::optional<double> optionalReal(std::size_t column) const;

 private:
  std::vector<std::optional<std::string>> cells_;
};

// One connection to one database. Statements are written once for both back ends with the
// placeholders $1, $2, ...; values are always bound, never put into the text.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Runs a statement without parameters or results (schema, transactions).
  virtual void execute(std::string_view sql) = 0;
  // Runs a statement with bound values and returns its rows (none for most writes).
  virtual std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& values) = 0;
  // Rows changed by the last write statement.
  virtual long long changedRows() = 0;
  // The column type of an automatically numbered key, which the two databases spell apart.
  virtual std::string_view serialKey() const = 0;
  // Ends the CREATE TABLE of the chart's buckets, rows each updated a few times while new and
  // then read by their key's ranges: SQLite keeps them in the key's order (WITHOUT ROWID, so
  // that the key is not stored twice), PostgreSQL leaves room in each page for their updates
  // (fillfactor), so that an update is written beside its row and the old one's space reused
  // at once instead of waiting for VACUUM.
  virtual std::string_view bucketTable() const { return ""; }
  // Ends the CREATE TABLE of the readings: kept in the key's order where the database can
  // (SQLite), so that the key is not stored twice.
  virtual std::string_view keyOrderedTable() const { return ""; }
  // The column type of bytes: SQLite's BLOB, PostgreSQL's BYTEA.
  virtual std::string_view blobType() const { return "BYTEA"; }
  // What begins a transaction. Every transaction here writes.
  virtual std::string_view begin() const { return "BEGIN"; }
  // Serialises schema changes of several servers that start against one database.
  virtual void lockSchema() = 0;
  // Within a transaction: takes the lock of the upkeep that one server at a time does
  // (retention) until the transaction ends. Without wait, false at once when another holds it.
  virtual bool lockUpkeep(bool wait) = 0;
};

// Begins a transaction and rolls it back unless committed.
class Transaction {
 public:
  explicit Transaction(SqlConnection& db) : db_(db) { db_.execute(db_.begin()); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  SqlConnection& db_;
  bool done_ = false;
};

}  // namespace history
