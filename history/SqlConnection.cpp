/*
 * Reads result cells as typed values, throwing DatabaseError for NULL or malformed numbers, and
 * rolls a Transaction back when it is destroyed before a successful commit.
 */
#include "history/SqlConnection.h"

#include <charconv>

namespace history {
namespace {

template <typename T>
T parse(const std::string& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that does not fit: "12x" yields 12 without an error, but
  // end falls short of the text, so it is refused. Empty text sets error.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw DatabaseError("the database returned '" + text + "' where a number was expected");
  }
  return value;
}

}  // namespace

const std::string& SqlRow::text(std::size_t column) const {
  const auto& cell = cells_.at(column);
  if (!cell) throw DatabaseError("the database returned NULL where a value was expected");
  return *cell;
}

long long SqlRow::integer(std::size_t column) const { return parse<long long>(text(column)); }

double SqlRow::real(std::size_t column) const { return parse<double>(text(column)); }

std::optional<long long> SqlRow::optionalInteger(std::size_t column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

std::optional<double> SqlRow::optionalReal(std::size_t column) const {
  if (isNull(column)) return std::nullopt;
  return real(column);
}

Transaction::~Transaction() {
  if (done_) return;
  try {
    db_.execute("ROLLBACK");
  } catch (const DatabaseError&) {
    // The connection is already broken; the database drops the transaction itself.
  }
}

void Transaction::commit() {
  db_.execute("COMMIT");
  // Set only once COMMIT has succeeded: if it throws, done_ stays false and the destructor still
  // tries a rollback.
  done_ = true;
}

}  // namespace history
