#pragma once
#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

// Controllers a session is kept for by default: a console reads one.
constexpr std::size_t kDefaultWatched = 4;

// The controllers whose request flags a session is kept for: the ones whose live readings it
// read last, at most `limit`, so that a session reading every controller costs a few entries
// and not one per controller. A console's session reads one controller. Thread-safe; the
// sessions are spread over shards, so that reads of different sessions seldom wait.
class SessionWatch {
 public:
  explicit SessionWatch(std::size_t limit) : limit_(limit) {}

  // The session read the login's live readings. Returns the login it is no longer kept for,
  // when this one pushed it out.
  std::optional<std::string> read(const std::string& session, const std::string& login);

  // Forgets the session; returns the logins it was kept for.
  std::vector<std::string> end(const std::string& session);

 private:
  struct Shard {
    std::mutex mutex;
    // session -> logins, the most recently read last
    std::unordered_map<std::string, std::vector<std::string>> logins;
  };
  Shard& shardOf(const std::string& session);

  const std::size_t limit_;
  std::array<Shard, 16> shards_;
};

}  // namespace sim
