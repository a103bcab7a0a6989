#pragma once
#include "history/Records.h"
#include "poller/HistoryPoller.h"

namespace server {

// A tile's state of a controller another server polls, from what that server wrote: its
// latest reading (null when it has none) and whether its "unreachable" entry is open.
ControllerStatus ownerState(const history::LatestState* latest, bool unreachable);

}  // namespace server
