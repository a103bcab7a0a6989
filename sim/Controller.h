#pragma once
#include "sim/Objects.h"
#include "sim/Settings.h"
#include "sim/SimClock.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sim {

// One simulated controller. Thread-safe: the dispatch server calls it from several I/O threads.
//
// Reads are answered from texts kept per object instance: the settings' texts are rebuilt when
// a write or a control patch changes them, the clock's and the live readings' when the clock
// moves on to the next second. A read takes no lock shared by all sessions: the texts are an
// immutable snapshot swapped whole, the per-session counters are spread over shards.
class Controller {
 public:
  Controller(std::string login, LocalClock clock);

  // The reply text to a read of an instance that checkAddress accepts. Live readings count
  // per session: the session's every 15th read raises the clock-read flag, and its first read
  // after any write raises the settings-changed flag.
  std::string read(int object, int instance, const std::string& session);

  // Applies values that checkWrite accepted; returns the result text.
  std::string write(int object, int instance, const WriteValues& values,
                    const std::string& session);

  // Applies {"alarmBits":N,"sensorFaults":N,"reachable":B,"registered":B,"clockRequests":B,
  // "outdoor":N|null}, any subset; throws std::invalid_argument and changes nothing if a field is
  // unknown or out of range.
  void control(const nlohmann::json& patch);

  // What the control endpoint shows: the steered state and the current live values.
  nlohmann::ordered_json state() const;

  // Whether it is registered with the LwM2M server the simulator poses as.
  bool registered() const;
  // Whether it answers at all.
  bool reachable() const;

  // Forgets a session's read counters (the server's session expired).
  void endSession(const std::string& session);

 private:
  struct SessionView {
    std::uint64_t liveReads = 0;
    std::uint64_t writesSeen = 0;  // value of writes_ at this session's last live read
  };
  struct SessionShard {
    std::mutex mutex;
    std::unordered_map<std::string, SessionView> views;
  };
  // A read's answer: the whole text, or, for the live readings, the text around the word
  // that carries the session's request flags.
  struct Answer {
    std::string head;
    int flagWord = -1;  // >= 0: head + (flagWord | flags) + tail
    std::string tail;
  };
  using Answers = std::map<std::pair<int, int>, Answer>;
  // Everything a read needs for one second of the clock and one state of the settings.
  struct Snapshot {
    std::chrono::local_seconds at;
    bool reachable = true;
    bool clockRequests = true;
    std::shared_ptr<const Answers> settings;  // shared by the seconds until a change
    Answers timed;                            // clock and live readings
  };

  std::shared_ptr<const Snapshot> current(std::chrono::local_seconds now);
  // Both under mutex_.
  void rebuild(std::chrono::local_seconds now, bool settingsChanged);
  std::shared_ptr<const Answers> settingsAnswers() const;
  int requestFlags(const std::string& session, bool clockRequests);

  const std::string login_;
  const LocalClock clock_;
  mutable std::mutex mutex_;  // writers and rebuilds; reads only when the second changes
  Settings settings_ = defaultSettings();
  ControlState control_;
  std::atomic<std::uint64_t> writes_ = 0;
  std::atomic<std::uint64_t> reads_ = 0;  // answered, from every session
  std::atomic<std::shared_ptr<const Snapshot>> snapshot_;
  mutable std::array<SessionShard, 16> shards_;
};

}  // namespace sim
