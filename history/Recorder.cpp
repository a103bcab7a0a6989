/*
 * Turns the polls of controllers into journal events and stored readings. live() runs a
 * controller's machine under mutex_ and queues the results after releasing it; boiler() and
 * circuit() leave set points that the next answered live() copies into its row. Open journal
 * entries, read at construction or later by resumeLate(), wait in openKinds_ until
 * controllerState() makes that controller's machine. adopt() and release() drop what is held for
 * subjects that change servers.
 */
#include "history/Recorder.h"

#include <algorithm>

namespace history {

Recorder::Recorder(HistoryStore& store, int clockSilentPolls)
    : store_(store), clockSilentPolls_(clockSilentPolls) {
  try {
    openKinds_ = store.openKinds();
    resumed_ = true;
    takeUpstreamEntry(openKinds_);
  } catch (const DatabaseError&) {
    // The database is away: the store's writer reads the open entries when it reaches it.
  }
}

void Recorder::takeUpstreamEntry(std::map<std::string, std::vector<int>>& open) {
  if (const auto entry = open.find(kLwm2mServerEntry); entry != open.end()) {
    for (const int kind : entry->second) upstreamSilent_ |= kind == kUpstreamSilentKind;
    open.erase(entry);
  }
}

void Recorder::upstream(Time time, bool answering) {
  // Under the lock, so that a raise and its clear reach the store in their order.
  std::lock_guard lock(mutex_);
  // Before the comparison: an outage the journal already holds open sets upstreamSilent_ here, and
  // would otherwise be raised a second time.
  resumeLate();
  // Lets changes through: with the flag false, a failed poll compares false with true and is
  // journalled; the next failed one compares true with true and returns.
  if (upstreamSilent_ == !answering) return;
  upstreamSilent_ = !answering;
  store_.record(
      std::vector<JournalEvent>{{kLwm2mServerEntry, kUpstreamSilentKind, !answering, time}});
}

void Recorder::resumeLate() {
  if (resumed_) return;
  auto open = store_.takeOpenKinds();
  if (!open) return;
  resumed_ = true;
  takeUpstreamEntry(*open);
  // Machines already running learn of the entries too: one whose alarm has gone since clears
  // it at its next poll; one whose alarm still stands changes nothing.
  for (auto& [name, kinds] : *open) {
    if (const auto it = controllers_.find(name); it != controllers_.end()) {
      it->second.machine.resume(kinds);
    } else {
      openKinds_[name] = std::move(kinds);
    }
  }
}

// Callers hold mutex_. The reference survives later insertions, as std::map does not move its
// elements, but not an erase by adopt() or release().
Recorder::Controller& Recorder::controllerState(const std::string& name) {
  if (const auto it = controllers_.find(name); it != controllers_.end()) return it->second;
  JournalMachine machine(name, clockSilentPolls_);
  if (const auto open = openKinds_.find(name); open != openKinds_.end()) {
    machine.resume(open->second);
    openKinds_.erase(open);
  }
  return controllers_.emplace(name, Controller(std::move(machine))).first->second;
}

void Recorder::live(const std::string& controller, Time time,
                    const std::optional<controller::LiveReading>& reading) {
  std::vector<JournalEvent> events;
  std::optional<Reading> row;
  {
    std::lock_guard lock(mutex_);
    resumeLate();
    Controller& state = controllerState(controller);
    if (!reading) {
      events = state.machine.observe({time, false, 0, false});
    } else {
      events = state.machine.observe({time, true, reading->alarmWord, reading->clockAsked});
      row = Reading{controller,
                    time,
                    reading->outdoor,
                    reading->flow,
                    reading->outputs,
                    reading->alarmWord,
                    reading->sensorFaults,
                    state.boilerSet,
                    state.circuitSet};
    }
  }
  store_.record(events);
  if (row) store_.record(std::move(*row));
}

void Recorder::boiler(const std::string& controller, const controller::BoilerReading& settings) {
  std::lock_guard lock(mutex_);
  // This can make the machine before the open entries are known; resumeLate() then resumes it in
  // place.
  controllerState(controller).boilerSet = settings.setTemperature;
}

void Recorder::circuit(const std::string& controller, int circuit,
                       const controller::CircuitReading& settings) {
  if (circuit < 1 || circuit > 5) return;
  std::lock_guard lock(mutex_);
  controllerState(controller).circuitSet[static_cast<std::size_t>(circuit - 1)] =
      settings.setTemperature;
}

void Recorder::adopt(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::map<std::string, std::vector<int>> open;
  try {
    open = store_.openKinds();  // a query: before the lock
  } catch (const DatabaseError&) {
    std::lock_guard lock(mutex_);
    if (resumed_) throw;
    // Never reached yet: their open entries come with everyone's once it is (resumeLate).
    for (const auto& name : names) controllers_.erase(name);
    return;
  }
  std::lock_guard lock(mutex_);
  // Ahead of the loop, so that entries it brings for these names are replaced by those just
  // queried; run later, it would put its own over them.
  resumeLate();
  for (const auto& name : names) {
    // The set points go with the machine: rows lack them until boiler() and circuit() are called
    // again.
    controllers_.erase(name);
    openKinds_.erase(name);
    const auto it = open.find(name);
    if (name == kLwm2mServerEntry) {
      // Assigned, not or-ed: an outage that another server has cleared meanwhile must turn the
      // flag back to false.
      upstreamSilent_ = it != open.end() && std::find(it->second.begin(), it->second.end(),
                                                      kUpstreamSilentKind) != it->second.end();
    } else if (it != open.end()) {
      openKinds_[name] = std::move(it->second);
    }
  }
}

void Recorder::release(const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  for (const auto& name : names) {
    // Entries still waiting for a first poll go as well as the machine; left behind, they would be
    // resumed by a later controllerState().
    controllers_.erase(name);
    openKinds_.erase(name);
    if (name != kLwm2mServerEntry) store_.forget(name);
  }
}

}  // namespace history
