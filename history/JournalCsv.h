#pragma once
#include "history/Records.h"

#include <string>
#include <vector>

namespace history {

// The journal as CSV (RFC 4180: comma-separated, CR LF line ends, fields with a comma, quote or
// line break quoted), times in UTC as 2026-01-31T23:59:59Z, with a header line. A text cell
// that a spreadsheet would take for a formula (starting with =, +, -, @, tab or CR; logins and
// controller names are chosen by people) starts with an apostrophe, as OWASP advises.
std::string journalToCsv(const std::vector<JournalEntry>& entries);

// The same in pieces, for an export written as it is read: the header line, then the rows.
std::string journalCsvHeader();
std::string journalCsvRows(const std::vector<JournalEntry>& entries);

}  // namespace history
