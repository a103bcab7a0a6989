#pragma once
#include "sim/Objects.h"
#include "sim/Settings.h"
#include "sim/SimClock.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sim {

// One simulated controller. Thread-safe: the dispatch server calls it from several I/O threads.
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

  // Applies {"alarmBits":N,"sensorFaults":N,"reachable":B,"clockRequests":B,"outdoor":N|null},
  // any subset; throws std::invalid_argument and changes nothing if a field is unknown or
  // out of range.
  void control(const nlohmann::json& patch);

  // What the control endpoint shows: the steered state and the current live values.
  nlohmann::ordered_json state() const;

  // Forgets a session's read counters (the server's session expired).
  void endSession(const std::string& session);

 private:
  struct SessionView {
    std::uint64_t liveReads = 0;
    std::uint64_t writesSeen = 0;  // value of writes_ at this session's last live read
  };

  std::vector<nlohmann::ordered_json> values(int object, int instance, const std::string& session);
  int requestFlags(const std::string& session);

  const std::string login_;
  const LocalClock clock_;
  mutable std::mutex mutex_;
  Settings settings_ = defaultSettings();
  ControlState control_;
  std::uint64_t writes_ = 0;
  std::unordered_map<std::string, SessionView> sessions_;
};

}  // namespace sim
