#pragma once
#include "history/Records.h"

#include <string>
#include <vector>

namespace history {

// The journal as CSV (RFC 4180: comma-separated, CR LF line ends, fields with a comma, quote or
// line break quoted), times in UTC as 2026-01-31T23:59:59Z, with a header line.
std::string journalToCsv(const std::vector<JournalEntry>& entries);

}  // namespace history
