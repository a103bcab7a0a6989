#pragma once
#include "history/Records.h"

#include <optional>
#include <string>
#include <vector>

namespace history {

// The journal as CSV for a Russian spreadsheet: a UTF-8 byte order mark, a Russian header line,
// ';' between fields (RFC 4180 otherwise: CR LF line ends, fields with a ';', ',', quote or line
// break quoted), times local as 2026-01-31 23:59:59 +03:00: at offsetMinutes east of UTC, or in
// the server's time zone without it. A text cell
// that a spreadsheet would take for a formula (starting with =, +, -, @, tab or CR; logins and
// controller names are chosen by people) starts with an apostrophe, as OWASP advises.
std::string journalToCsv(const std::vector<JournalEntry>& entries,
                         std::optional<int> offsetMinutes = std::nullopt);

// The same in pieces, for an export written as it is read: the header line, then the rows.
std::string journalCsvHeader();
std::string journalCsvRows(const std::vector<JournalEntry>& entries,
                           std::optional<int> offsetMinutes = std::nullopt);

}  // namespace history
