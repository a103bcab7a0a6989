/*
 * Runs SQL over one libpq connection and turns failures into DatabaseError. execute() sends plain
 * text and follows BEGIN, COMMIT and ROLLBACK; query() prepares a statement once per session,
 * sends the values as text and returns the rows as optional strings. Both first call
 * reconnectIfBroken(), which opens a missing or broken connection unless a transaction is under
 * way, and drops the statement names that went with the old session. The advisory locks are taken
 * through query() and last until the transaction ends.
 */
#include "history/PostgresConnection.h"

#include <libpq-fe.h>

#include <charconv>
#include <memory>

namespace history {
namespace {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Any value so that two servers creating the schema at once take turns.
constexpr long long kSchemaLockKey = 75750015;
// Differs from the schema's key, so that upkeep and schema creation do not wait for each other.
constexpr long long kUpkeepLockKey = 75750016;

constexpr Oid kByteaType = 17;

// A BYTEA in the text form of its input: \x and two hex digits a byte.
std::string byteaText(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "\\x";
  text.reserve(2 + 2 * bytes.size());
  for (const char c : bytes) {
    // A plain char may be signed, and a negative one would index before kHex; as unsigned, 0xE9
    // gives 14 and 9, so e9.
    const auto b = static_cast<unsigned char>(c);
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

// The bytes of a BYTEA result cell, from its text form.
std::string bytesOf(const char* text) {
  std::size_t size = 0;
  // libpq allocates this buffer, hence the copy and PQfreemem; the size is needed since the bytes
  // may include zeros.
  unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
  if (!bytes) throw DatabaseError("PostgreSQL history database: out of memory reading bytes");
  std::string out(reinterpret_cast<const char*>(bytes), size);
  PQfreemem(bytes);
  return out;
}

std::string errorText(pg_conn* conn, PGresult* result) {
  std::string why = result ? PQresultErrorMessage(result) : PQerrorMessage(conn);
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  return why;
}

}  // namespace

PostgresConnection::PostgresConnection(const std::string& conninfo, Start start, std::string setup)
    : conninfo_(conninfo), setup_(std::move(setup)) {
  // A text libpq cannot read is a mistake to fix before anything runs.
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
  if (!options) {
    std::string why = parseError ? parseError : "out of memory";
    PQfreemem(parseError);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw DatabaseError("the PostgreSQL history database's connection text is wrong: " + why);
  }
  PQconninfoFree(options);
  if (start == Start::MayWait) return;  // the first statement connects
  connect();
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = errorText(conn_, nullptr);
    // The destructor does not run when a constructor throws, so the connection is closed here,
    // after its message was copied.
    PQfinish(conn_);
    conn_ = nullptr;
    // The connection string may hold a password: name only the failure.
    throw DatabaseError("cannot connect to the PostgreSQL history database: " + why);
  }
  connected();
}

// The settings in conninfo come last and therefore win over these defaults. Units differ:
// connect_timeout is in seconds, tcp_user_timeout in milliseconds, so 30000 is 30 s. The result
// points into conninfo, which must outlive its use.
PostgresConnection::ConnectParams PostgresConnection::connectParams(const std::string& conninfo) {
  // A database host that vanishes without refusing must not hold a statement (and the
  // logins and writes behind it) until the kernel gives up after many minutes.
  return {{"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
           "tcp_user_timeout", "dbname", nullptr},
          {"10", "30", "10", "3", "30000", conninfo.c_str(), nullptr}};
}

void PostgresConnection::connect() {
  const auto params = connectParams(conninfo_);
  conn_ = PQconnectdbParams(params.keys.data(), params.values.data(), 1);
}

// Settings belong to the session, so they are sent again after a reconnect.
void PostgresConnection::connected() {
  execute("SET client_min_messages = warning");
  if (!setup_.empty()) execute(setup_);
}

bool PostgresConnection::isConnected() const { return PQstatus(conn_) == CONNECTION_OK; }

PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

void PostgresConnection::fail(const std::string& what, const std::string& why) const {
  throw DatabaseError("PostgreSQL history database: " + what + ": " + why);
}

void PostgresConnection::reconnectIfBroken() {
  // Within a transaction a reconnect would lose its earlier statements: let it fail instead.
  if (PQstatus(conn_) == CONNECTION_OK || inTransaction_) return;
  if (conn_) {
    PQreset(conn_);
  } else {
    connect();
  }
  // Prepared statements die with the session; a name kept here would be unknown to the new one.
  statements_.clear();
  if (PQstatus(conn_) != CONNECTION_OK) fail("not connected", errorText(conn_, nullptr));
  connected();
}

void PostgresConnection::execute(std::string_view sql) {
  reconnectIfBroken();
  const Result result(PQexec(conn_, std::string(sql).c_str()));
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // Lowered on failure as well: a ROLLBACK over a dead connection fails here, and the next
    // statement may then reconnect.
    inTransaction_ = false;
    fail("a statement failed", errorText(conn_, result.get()));
  }
  // The text is compared exactly, so "begin" or "BEGIN;" would go unnoticed and allow a reconnect
  // in mid-transaction.
  if (sql == "BEGIN") inTransaction_ = true;
  if (sql == "COMMIT" || sql == "ROLLBACK") inTransaction_ = false;
}

// Names run s1, s2 and on by the size of the map, which grows until a reconnect empties it. The
// key is the SQL text, so values belong in parameters: written into the text, they would add a
// statement for each new value.
const std::string& PostgresConnection::prepared(std::string_view sql) {
  if (const auto it = statements_.find(sql); it != statements_.end()) return it->second;
  std::string name = "s";  // (not "s" + ...: GCC 12 warns falsely about that form)
  name += std::to_string(statements_.size() + 1);
  const Result result(PQprepare(conn_, name.c_str(), std::string(sql).c_str(), 0, nullptr));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    fail("cannot prepare a statement", errorText(conn_, result.get()));
  }
  return statements_.emplace(std::string(sql), name).first->second;
}

std::vector<SqlRow> PostgresConnection::query(std::string_view sql,
                                              const std::vector<SqlValue>& values) {
  reconnectIfBroken();
  const std::string& name = prepared(sql);
  std::vector<std::optional<std::string>> texts;
  texts.reserve(values.size());
  for (const auto& value : values) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            texts.emplace_back();
          } else if constexpr (std::is_same_v<T, std::string>) {
            texts.emplace_back(v);
          } else if constexpr (std::is_same_v<T, SqlBlob>) {
            texts.emplace_back(byteaText(v.bytes));
          } else {
            char buffer[64];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
            texts.emplace_back(std::string(buffer, end));
          }
        },
        value);
  }
  // Pointers are taken once texts has stopped growing, since moving a short string moves its
  // characters; a null pointer is sent as SQL NULL.
  std::vector<const char*> params;
  for (const auto& text : texts) params.push_back(text ? text->c_str() : nullptr);
  const Result result(PQexecPrepared(conn_, name.c_str(), static_cast<int>(params.size()),
                                     params.data(), nullptr, nullptr, 0));
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    fail("a statement failed", errorText(conn_, result.get()));
  }
  // This is empty for a statement that has no row count, which leaves 0.
  const char* affected = PQcmdTuples(result.get());
  changed_ = affected && *affected ? std::stoll(affected) : 0;
  std::vector<SqlRow> rows;
  const int count = PQntuples(result.get());
  const int columns = PQnfields(result.get());
  rows.reserve(static_cast<std::size_t>(count));
  for (int r = 0; r < count; ++r) {
    std::vector<std::optional<std::string>> cells(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      // PQgetvalue gives an empty string for NULL, so the cell stays nullopt to tell the two
      // apart.
      if (PQgetisnull(result.get(), r, c)) continue;
      if (PQftype(result.get(), c) == kByteaType) {
        cells[static_cast<std::size_t>(c)] = bytesOf(PQgetvalue(result.get(), r, c));
      } else {
        cells[static_cast<std::size_t>(c)] =
            std::string(PQgetvalue(result.get(), r, c),
                        static_cast<std::size_t>(PQgetlength(result.get(), r, c)));
      }
    }
    rows.emplace_back(std::move(cells));
  }
  return rows;
}

// There is no unlock call, as the end of the transaction releases the lock; outside BEGIN it would
// be gone as soon as the statement finished.
void PostgresConnection::lockSchema() {
  query("SELECT pg_advisory_xact_lock($1)", {kSchemaLockKey});
}

bool PostgresConnection::lockUpkeep(bool wait) {
  if (wait) {
    query("SELECT pg_advisory_xact_lock($1)", {kUpkeepLockKey});
    return true;
  }
  // Does not wait: while another session holds the lock the answer is "f", and the caller gets
  // false and no lock.
  const auto rows = query("SELECT pg_try_advisory_xact_lock($1)", {kUpkeepLockKey});
  return !rows.empty() && rows[0].text(0) == "t";
}

}  // namespace history
