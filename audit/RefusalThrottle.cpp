/*
 * Counts calls per address within a window, so that admit() says which still get a line and take()
 * turns the rest into summaries. The window opens with the first admit() after a take(), and
 * take() clears the counts with it.
 */
#include "audit/RefusalThrottle.h"

namespace server {

bool RefusalThrottle::admit(const std::string& address, const std::string& outcome,
                            Clock::time_point now) {
  if (!windowEnd_) {
    windowEnd_ = now + limits_.window;
    windowFrom_ = std::chrono::system_clock::now();
  }
  auto it = peers_.find(address);
  if (it == peers_.end()) {
    // An address already in the map keeps its own budget when the map is full; just new ones fall
    // to the shared entry.
    const bool room = peers_.size() < limits_.addresses;
    it = peers_.try_emplace(room ? address : std::string(kOtherPeers)).first;
  }
  Peer& peer = it->second;
  if (peer.lines < limits_.linesPerWindow) {
    ++peer.lines;
    return true;
  }
  ++peer.suppressed;
  ++peer.outcomes[outcome];
  return false;
}

std::optional<RefusalThrottle::Clock::time_point> RefusalThrottle::windowEnd() const {
  return windowEnd_;
}

std::vector<RefusalThrottle::Summary> RefusalThrottle::take(Clock::time_point now) {
  std::vector<Summary> summaries;
  if (!windowEnd_) return summaries;
  // Taken early (at shutdown), the window ends now.
  const auto lasted = std::min(limits_.window, now - (*windowEnd_ - limits_.window));
  // Opened at 0 s with a 60 s window, a take at 20 s reports 20 s, and one at 75 s reports 60 s.
  const auto until =
      windowFrom_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(lasted);
  for (auto& [address, peer] : peers_) {
    if (peer.suppressed == 0) continue;
    summaries.push_back({address, peer.suppressed, std::move(peer.outcomes), windowFrom_, until});
  }
  peers_.clear();
  windowEnd_.reset();
  return summaries;
}

}  // namespace server
