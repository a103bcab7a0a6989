#pragma once
#include "history/SqlConnection.h"

#include <chrono>

namespace cluster {

// The tables the servers share besides the history: logged-in sessions and login refusals.
// Made once per connection, in turn with the other servers.
void makeSharedSchema(history::SqlConnection& db);

// The database's clock in ms since 1970, in SQL: one clock for all the servers' lockouts.
inline constexpr const char* kDatabaseNowMs =
    "(EXTRACT(EPOCH FROM clock_timestamp()) * 1000)::BIGINT";

// A wall-clock time as the tables keep it.
long long msOf(std::chrono::system_clock::time_point time);

}  // namespace cluster
