/*
 * Keeps for each session a short list of logins, ordered from the least to the most recently read.
 * read() moves or appends a login and hands back the one that falls off the front; end() removes
 * the session and hands back its whole list.
 */
#include "sim/SessionWatch.h"

#include <algorithm>

namespace sim {

SessionWatch::Shard& SessionWatch::shardOf(const std::string& session) {
  return shards_[std::hash<std::string>{}(session) % shards_.size()];
}

std::optional<std::string> SessionWatch::read(const std::string& session,
                                              const std::string& login) {
  Shard& shard = shardOf(session);
  std::lock_guard lock(shard.mutex);
  auto& logins = shard.logins[session];
  if (const auto it = std::find(logins.begin(), logins.end(), login); it != logins.end()) {
    std::rotate(it, it + 1, logins.end());
    return std::nullopt;
  }
  logins.push_back(login);
  if (logins.size() <= limit_) return std::nullopt;
  // With a limit of 4 and a, b, c, d held, reading e drops a and leaves b, c, d, e.
  std::optional<std::string> dropped = std::move(logins.front());
  logins.erase(logins.begin());
  return dropped;
}

std::vector<std::string> SessionWatch::end(const std::string& session) {
  Shard& shard = shardOf(session);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.logins.find(session);
  if (it == shard.logins.end()) return {};
  auto logins = std::move(it->second);
  shard.logins.erase(it);
  return logins;
}

}  // namespace sim
