#pragma once
#include "controller/Decode.h"
#include "history/HistoryStore.h"
#include "history/JournalMachine.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace history {

// What a poller hands the history: each poll of a controller's live readings (or that it did
// not answer) and the settings it read. Keeps the set points last read and one journal machine
// per controller, and queues readings and journal events in the store. Thread-safe.
//
// The set points come from objects 26245 and 26246: the poller reads them at start and again
// whenever a live reading has settingsChanged, and hands them in before the next live().
class Recorder {
 public:
  // Resumes the alarms the journal still holds open, so that they are not entered twice and
  // those gone meanwhile are cleared; when the database is away, as soon as it is reached.
  explicit Recorder(HistoryStore& store, int clockSilentPolls = JournalMachine::kClockSilentPolls);

  void live(const std::string& controller, Time time,
            const std::optional<controller::LiveReading>& reading);
  // Whether the LwM2M server answered the poll: its outage is one journal entry
  // (kUpstreamSilentKind under kLwm2mServerEntry), raised at the first poll it failed and
  // cleared at the first it answered. Such a poll says nothing of the controller: it is not
  // handed to live().
  void upstream(Time time, bool answering);
  void boiler(const std::string& controller, const controller::BoilerReading& settings);
  // circuit is 1..5; others are ignored.
  void circuit(const std::string& controller, int circuit,
               const controller::CircuitReading& settings);

  // Several servers share the history and each subject (a controller, or kLwm2mServerEntry) is
  // polled by one of them. This server polls these now: another may have opened or cleared
  // their entries meanwhile, so they are read again. Throws DatabaseError when they cannot be
  // (then they are not to be polled yet), unless the database was never reached: then they
  // are resumed with all the others once it is.
  void adopt(const std::vector<std::string>& names);
  // Another server polls these now: what this one knew of them is dropped, so that it writes
  // and clears nothing of theirs later.
  void release(const std::vector<std::string>& names);

 private:
  struct Controller {
    explicit Controller(JournalMachine m) : machine(std::move(m)) {}
    JournalMachine machine;
    std::optional<int> boilerSet;
    std::array<std::optional<int>, 5> circuitSet;
  };
  Controller& controllerState(const std::string& name);
  // Under mutex_: takes the open entries from the store once it has them.
  void resumeLate();
  // Takes the LwM2M server's own entry out of the open ones: it is no controller's.
  void takeUpstreamEntry(std::map<std::string, std::vector<int>>& open);

  HistoryStore& store_;
  const int clockSilentPolls_;
  std::mutex mutex_;
  std::map<std::string, std::vector<int>> openKinds_;  // until each controller's first poll
  bool resumed_ = false;                               // the open entries are known
  std::map<std::string, Controller, std::less<>> controllers_;
  bool upstreamSilent_ = false;
};

}  // namespace history
