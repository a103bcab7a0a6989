#include "webapi/OwnerState.h"

namespace server {

ControllerStatus ownerState(const history::LatestState* latest, bool unreachable) {
  ControllerStatus status;
  status.ownReads = false;
  // The owner has read it once it wrote a reading or found it silent.
  status.polled = latest != nullptr || unreachable;
  status.reachable = latest != nullptr && !unreachable;
  if (latest) {
    const history::Reading& r = latest->reading;
    controller::LiveReading live;
    live.outdoor = r.outdoor;
    live.flow = r.flow;
    live.outputs = r.outputs;
    live.alarmWord = r.alarmWord;
    live.sensorFaults = r.sensorFaults;
    status.live = live;
    status.lastReading = latest->lastSeen;
  }
  return status;
}

}  // namespace server
