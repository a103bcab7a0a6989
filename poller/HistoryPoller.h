#pragma once
#include "controller/Decode.h"
#include "gateway/ControllerGateway.h"
#include "history/Records.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace history {
class Recorder;
}

namespace server {

// What the poller last learnt of a controller, for the web overview's tiles.
struct ControllerStatus {
  bool polled = false;                          // read at least once since the server started
  bool reachable = false;                       // its last read was answered
  std::optional<controller::LiveReading> live;  // the last answered live reading
  std::optional<history::Time> lastReading;     // when it was read
  std::optional<history::Time> lastClock;       // when it last asked for its clock to be read
};

// Reads every controller itself through the gateway once per poll period, on a thread of its
// own, so that neither the history nor the web overview depends on consoles being open. Its
// reads use a session name no console can have, so no console's request flags change. With a
// recorder, every live reading goes to the history, and the settings (26245, 26246) are read
// at the first answer and again whenever a reading says they changed.
//
// Without a recorder (history off) only the web overview's tiles need the reads, so the
// controllers are read only while someone looks: from a wanted() call until
// kWantedPeriods periods after the last one.
class HistoryPoller {
 public:
  // recorder may be null (history off): then the poller only keeps the status.
  HistoryPoller(ControllerGateway& gateway, std::vector<std::string> controllers,
                history::Recorder* recorder, std::chrono::milliseconds period);
  ~HistoryPoller();
  HistoryPoller(const HistoryPoller&) = delete;
  HistoryPoller& operator=(const HistoryPoller&) = delete;

  void start();
  // Idempotent; waits for the poll under way.
  void stop();

  // Reads every controller once, now, on the caller's thread.
  void pollAll();

  std::map<std::string, ControllerStatus> status() const;
  // Someone looks at the status: without a recorder, the reads go on (or start again) for a
  // while. The web overview's page asks for its tiles once a period.
  void wanted();
  static constexpr int kWantedPeriods = 3;
  const std::vector<std::string>& controllers() const { return controllers_; }

  // The session name of the poller's reads.
  static constexpr const char* kSession = ControllerGateway::kPollerSession;

 private:
  void run();
  // Whether the controllers are to be read now; under mutex_.
  bool needed(std::chrono::steady_clock::time_point now) const;
  void poll(const std::string& name, bool& settingsWanted);
  // False when they could not all be read: they are tried again at the next answer.
  bool readSettings(const std::string& name);

  ControllerGateway& gateway_;
  const std::vector<std::string> controllers_;
  history::Recorder* recorder_;
  const std::chrono::milliseconds period_;
  std::vector<bool> settingsWanted_;  // per controller, poller thread only

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::optional<std::chrono::steady_clock::time_point> lastWanted_;
  std::map<std::string, ControllerStatus> status_;
  std::mutex pollMutex_;  // one poll at a time
  std::thread thread_;
};

}  // namespace server
