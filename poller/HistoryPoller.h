#pragma once
#include "controller/Decode.h"
#include "gateway/ControllerGateway.h"
#include "history/Records.h"
#include "poller/ControllerOwnership.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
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
  // Read by this server. False while another server polls it (see ControllerOwnership): then
  // the rest says nothing, and its state is what that server wrote into the history.
  bool ownReads = true;
};

// Reads every controller itself through the gateway once per poll period, so that neither the
// history nor the web overview depends on consoles being open. The reads are asynchronous, at
// most `concurrency` controllers at a time in each of two lanes: those that answered last time
// and those that did not (at most a quarter of the gateway's connections). A controller that
// does not answer holds a place in the second lane until the gateway's timeout, never the
// round nor the answering controllers' places; when that lane is full, the silent controllers
// left are tried in a later round. The silent ones start first, so their timeouts end within
// the round. Its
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
                history::Recorder* recorder, std::chrono::milliseconds period,
                std::size_t concurrency = kDefaultConcurrency);
  static constexpr std::size_t kDefaultConcurrency = 64;
  ~HistoryPoller();
  HistoryPoller(const HistoryPoller&) = delete;
  HistoryPoller& operator=(const HistoryPoller&) = delete;

  // Several servers share the history: each round polls only the controllers this server
  // owns, and only the owner of the LwM2M server's entry records its outages. Before start().
  void share(ControllerOwnership& ownership);

  void start();
  // Idempotent; waits for the poll under way.
  void stop();

  // One round, now: reads every controller whose read of an earlier round has ended, and
  // returns when this round's reads have ended or its period is over (reads still under way
  // go on). With period 0 it waits for every read.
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
  struct Round;
  struct Poll;
  // Starts the read of controller i; the last step calls round.finished().
  void startPoll(std::size_t i, int lane, const std::shared_ptr<Round>& round);
  void onLive(const std::shared_ptr<Poll>& poll, std::exception_ptr error, std::string text,
              ControllerGateway::ReadFault fault);
  // Reads the settings one object after another: 26245, then 26246 instances 1..5.
  void readSettings(const std::shared_ptr<Poll>& poll, int step);
  void finish(const std::shared_ptr<Poll>& poll);
  // At the start of a round: asks who owns what, and hands the recorder what changed hands.
  void refreshOwnership();
  // Whether this server journals the LwM2M server's own outage; under no lock.
  bool ownsUpstream() const;

  ControllerGateway& gateway_;
  const std::vector<std::string> controllers_;
  history::Recorder* recorder_;
  const std::chrono::milliseconds period_;
  const std::size_t concurrency_;
  const std::size_t silentConcurrency_;  // the silent lane's bound
  // Per controller, touched only by that controller's read under way (one at a time).
  std::vector<char> settingsWanted_;
  // Per controller: a read is under way. Set by the round, cleared by the read's last step.
  std::unique_ptr<std::atomic<bool>[]> busy_;
  // Per controller: its last read was answered.
  std::unique_ptr<std::atomic<bool>[]> answered_;
  // Reads under way in each lane: controllers that answered last time, and those that did not.
  static constexpr int kAnswering = 0, kSilent = 1;
  std::mutex flightMutex_;
  std::condition_variable flightChanged_;
  std::size_t inFlight_[2] = {0, 0};
  bool halting_ = false;        // stop() was called: a round waits no more
  std::size_t silentNext_ = 0;  // where the next round's silent lane starts; under pollMutex_
  ControllerOwnership* ownership_ = nullptr;
  // Per controller, then the LwM2M server's entry: this server polls it. Written under
  // pollMutex_ and mutex_, so read under either (the rounds, the reads' last steps).
  std::vector<char> owned_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::optional<std::chrono::steady_clock::time_point> lastWanted_;
  std::map<std::string, ControllerStatus> status_;
  std::mutex pollMutex_;  // one poll at a time
  std::thread thread_;
};

}  // namespace server
