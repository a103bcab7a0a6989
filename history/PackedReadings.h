#pragma once
#include "history/Records.h"

#include <string>
#include <string_view>
#include <vector>

namespace history {

// One stored row of readings: a run of equal readings from reading.time until end.
struct StoredRow {
  Reading reading;
  Time end;
};

// The rows of one controller and hour in one block, so that a row costs some twenty bytes instead
// of a table row's two hundred: per row its start as a delta from the last row's and its length,
// which of its values are missing (as a change from the last row's), and each value as a delta
// from the last value of its column, all as variable-length integers. The controller's name is
// not in the block.
std::string packRows(const std::vector<StoredRow>& rows);

// The rows of a block, in the order packed, each named controller. A block that is damaged or
// cut short throws DatabaseError; nothing past its end is read.
std::vector<StoredRow> unpackRows(std::string_view block, const std::string& controller);

}  // namespace history
