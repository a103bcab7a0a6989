#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace server {

// How many refused calls (and sessions made) of one address get a log line of their own:
// up to a budget per window, a minute in the server; the rest of that window are counted, and
// said in one summary line per address when the window ends. So one address cannot fill the
// disk, and the log still says what it tried. Not thread-safe: the audit log holds its lock.
class RefusalThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t linesPerWindow = 60;
    // Addresses told apart in one window; those beyond share one budget under kOtherPeers,
    // so that a flood from many addresses costs bounded memory.
    std::size_t addresses = 10000;
    Clock::duration window = std::chrono::minutes(1);
  };

  // The peer of the summary of addresses beyond Limits::addresses.
  static constexpr const char* kOtherPeers = "*";

  // What one address did in a window beyond its budget.
  struct Summary {
    std::string address;
    std::uint64_t count = 0;                        // calls without a line of their own
    std::map<std::string, std::uint64_t> outcomes;  // the same, by outcome
    std::chrono::system_clock::time_point from, until;
  };

  explicit RefusalThrottle(Limits limits) : limits_(limits) {}

  // True when the call gets its line; false when it is counted for the summary. Opens a
  // window when none is open; a window that has ended must be taken first.
  bool admit(const std::string& address, const std::string& outcome, Clock::time_point now);
  // When the open window ends, if one is open.
  std::optional<Clock::time_point> windowEnd() const;
  // The summaries of the open window, which is then closed: at its end, or at shutdown.
  std::vector<Summary> take(Clock::time_point now);

 private:
  struct Peer {
    std::size_t lines = 0;
    std::uint64_t suppressed = 0;
    std::map<std::string, std::uint64_t> outcomes;
  };

  const Limits limits_;
  std::optional<Clock::time_point> windowEnd_;
  std::chrono::system_clock::time_point windowFrom_;
  std::unordered_map<std::string, Peer> peers_;
};

}  // namespace server
