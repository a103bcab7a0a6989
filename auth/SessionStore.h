#pragma once
#include "auth/PeerAddress.h"
#include "auth/SessionShare.h"

#include <boost/intrusive/list.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server {

// The server's sessions: which login a session is authorized for and, for an authorized one,
// its last reply. One per console. Thread-safe.
//
// A session that was never authorized costs little (no reply kept) and is swept after a short
// idle time; an authorized one lives until its longer idle expiry and is never evicted. Never
// authorized sessions are bounded per client address and per address prefix (/24, /64): a new
// one beyond either bound takes the place of the least recently used one of that address or
// prefix, so that one client cannot fill the table. At the total cap the least recently used
// never-authorized session gives its place; only when every session is authorized is no new
// one made.
//
// The sessions are spread over shards, each with its own lock, so that the consoles' calls do
// not queue behind one lock. All never-authorized sessions of one prefix live in one shard
// (the id names its shard), so that their bookkeeping needs that shard's lock only.
//
// With a share (several servers on one database), an authorized session is also kept there:
// a session this server does not hold is recalled from it before it counts as unknown, its use
// is written there every syncPeriod() at most (so reads do not write each time), and one ended
// elsewhere is dropped here once the share says so.
class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds anonymousIdle;
    std::chrono::milliseconds authorizedIdle;
    std::size_t maxSessions;
    // Never-authorized sessions per client address and per /24 or /64.
    std::size_t anonymousPerAddress;
    std::size_t anonymousPerPrefix;
  };

  explicit SessionStore(Limits limits, SessionShare* share = nullptr);

  struct Created {
    std::string id;  // empty at the cap when every other session is authorized
    // Never-authorized sessions that gave their place: to be ended as expired ones are.
    std::vector<std::string> evicted;
  };
  // A new session with a random id for a client at peerAddress (the socket's address text).
  Created create(std::string_view peerAddress);

  // Marks the session used; its authorized login ("" for none), or nothing if the session
  // is unknown or expired (an expired one is removed).
  std::optional<std::string> touch(const std::string& id);

  // Authorizing makes the session used now, and brings it back if it was swept or evicted
  // while its login was being checked. With a share, settled is called once the share has the
  // session, or after a short bound (see SessionShare::settle); without, at once. The form
  // without settled waits for that itself.
  void authorize(const std::string& id, const std::string& login, std::function<void()> settled);
  void authorize(const std::string& id, const std::string& login);
  void deauthorize(const std::string& id);

  // Whether the session must be recalled from the share before it is looked at: there is a
  // share, and this server holds no live session of that id.
  bool mayRecall(const std::string& id) const;
  // Takes the session from the share when another server authorized it; then done, on the
  // share's thread (or this one).
  void recall(const std::string& id, std::function<void()> done);
  // How often a used shared session's time goes to the share.
  std::chrono::milliseconds syncPeriod() const;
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
  // Ids travel as 32 hex digits; kept as their 16 bytes. The low four bits of the last byte
  // name the shard, the other 124 bits are random.
  using Id = std::array<unsigned char, 16>;
  struct IdHash {
    // The ids are random: their first bytes are as good a hash as any.
    std::size_t operator()(const Id& id) const noexcept;
  };
  struct Authorized {
    std::string login;
    std::string lastReply;
    Clock::time_point synced;  // last written to the share
  };
  using Hook = boost::intrusive::list_member_hook<>;
  struct Address;
  using AddressSlot = std::pair<const PeerAddress::Bytes, Address>;
  // A never-authorized session costs about 120 bytes in all (200 000 of them about 23 MB);
  // the places in the two orders and the address are about 50 of them.
  struct Session {
    Clock::time_point lastUsed;
    std::unique_ptr<Authorized> authorized;  // null for a session not authorized
    // A never-authorized session's places in its shard's and its prefix's order of use, least
    // recently used first, and its address; null for a session outside them (authorized, or
    // authorized once: those are bounded by the password checks they took).
    Hook shardOrder;
    Hook prefixOrder;
    AddressSlot* address = nullptr;
  };
  using Entry = std::pair<const Id, Session>;
  using ShardOrder =
      boost::intrusive::list<Session,
                             boost::intrusive::member_hook<Session, Hook, &Session::shardOrder>>;
  using PrefixOrder =
      boost::intrusive::list<Session,
                             boost::intrusive::member_hook<Session, Hook, &Session::prefixOrder>>;
  struct Prefix {
    PrefixOrder sessions;
  };
  using PrefixSlot = std::pair<const PeerAddress::Bytes, Prefix>;
  struct Address {
    std::size_t count = 0;  // its never-authorized sessions
    PrefixSlot* prefix = nullptr;
  };

  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<Id, Session, IdHash> sessions;
    std::unordered_map<PeerAddress::Bytes, Address, AddressHash> addresses;
    std::unordered_map<PeerAddress::Bytes, Prefix, AddressHash> prefixes;
    ShardOrder anonymous;  // its never-authorized sessions

    void join(Session& session, const PeerAddress& peer);
    void leave(Session& session);
    void used(Session& session);
    // The session whose place a new one from peer takes, when its address or prefix is full.
    Session* displacedBy(const PeerAddress& peer, const Limits& limits);
  };

  static std::optional<Id> parseId(const std::string& text);
  static std::string hexOf(const Id& id);
  static Entry& entryOf(Session& session);
  bool expired(const Session& session, Clock::time_point now) const;
  Shard& shardOf(const Id& id) const;
  // Removes the session; returns its id as text.
  std::string erase(Shard& shard, Session& session);
  // Removes the least recently used never-authorized session; its id.
  std::optional<std::string> evictLeastRecentlyUsed();

  // Authorizes the session here, used now; whether it was authorized already.
  void adopt(const Id& id, const std::string& login);
  // Drops the session here, ended by another server: it expires at once.
  void forget(const Id& id);

  const Limits limits_;
  SessionShare* const share_;
  const AddressHash prefixHash_;  // picks a prefix's shard
  mutable std::array<Shard, 16> shards_;
  std::atomic<std::size_t> count_ = 0;
};

}  // namespace server
