#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace server {

// The server's sessions: which login a session is authorized for and, for an authorized one,
// its last reply. One per console. Thread-safe.
//
// A session that was never authorized costs little (no reply kept) and is swept after a short
// idle time; an authorized one lives until its longer idle expiry and is never evicted. The
// total is capped: at the cap no new session is made. The sessions are spread over shards,
// each with its own lock, so that the consoles' calls do not queue behind one lock.
class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds anonymousIdle;
    std::chrono::milliseconds authorizedIdle;
    std::size_t maxSessions;
  };

  explicit SessionStore(Limits limits);

  // A new session with a random id, or nothing at the cap.
  std::optional<std::string> create();

  // Marks the session used; its authorized login ("" for none), or nothing if the session
  // is unknown or expired (an expired one is removed).
  std::optional<std::string> touch(const std::string& id);

  // Authorizing makes the session used now, and brings it back if it was swept while its
  // login was being checked.
  void authorize(const std::string& id, const std::string& login);
  void deauthorize(const std::string& id);
  // Kept for authorized sessions only; an anonymous session answers GetResp with "".
  void setLastReply(const std::string& id, std::string reply);
  std::string lastReply(const std::string& id) const;

  // Removes expired sessions and returns their ids.
  std::vector<std::string> sweep();

  std::size_t size() const;
  // What a client is told in dssessionexpires.
  std::chrono::milliseconds expiry(bool authorized) const {
    return authorized ? limits_.authorizedIdle : limits_.anonymousIdle;
  }
  // How often sweep() is worth calling.
  std::chrono::milliseconds sweepPeriod() const;

 private:
  // Ids travel as 32 hex digits; kept as their 16 bytes, so that a session never authorized
  // costs about 60 bytes in all (100 000 of them about 6 MB).
  using Id = std::array<unsigned char, 16>;
  struct IdHash {
    // The ids are random: their first bytes are as good a hash as any.
    std::size_t operator()(const Id& id) const noexcept;
  };
  struct Authorized {
    std::string login;
    std::string lastReply;
  };
  struct Session {
    Clock::time_point lastUsed;
    std::unique_ptr<Authorized> authorized;  // null for a session never authorized
  };
  static std::optional<Id> parseId(const std::string& text);
  static std::string hexOf(const Id& id);
  bool expired(const Session& session, Clock::time_point now) const;

  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<Id, Session, IdHash> sessions;
  };
  Shard& shardOf(const Id& id) const;
  void erase(Shard& shard, std::unordered_map<Id, Session, IdHash>::iterator it);

  const Limits limits_;
  mutable std::array<Shard, 16> shards_;
  std::atomic<std::size_t> count_ = 0;
};

}  // namespace server
