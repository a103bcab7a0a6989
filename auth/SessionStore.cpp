/*
 * Keeps the sessions in 16 shards, each behind its own mutex. create() hashes the client's prefix
 * to a shard and writes the shard's number into the id, so later calls get from the id's text
 * through parseId() and shardOf() to the one lock they need. join(), used() and leave() keep a
 * shard's two orders of use and its address and prefix maps in step, and run with its mutex held.
 * The share is called only with no shard locked; its answers come back through adopt() and
 * forget(), which take the lock themselves.
 */
#include "auth/SessionStore.h"

#include <sodium.h>

#include <boost/intrusive/parent_from_member.hpp>

#include <algorithm>
#include <cstring>
#include <future>

namespace server {

// The last byte would serve badly here: its low four bits are the same for all ids of one shard.
std::size_t SessionStore::IdHash::operator()(const Id& id) const noexcept {
  std::size_t hash;
  std::memcpy(&hash, id.data(), sizeof hash);
  return hash;
}

std::optional<SessionStore::Id> SessionStore::parseId(const std::string& text) {
  Id id;
  std::size_t length = 0;
  // The size is checked first, so only a text of exactly 32 characters is decoded; one that is not
  // all hex digits fails in sodium_hex2bin.
  if (text.size() != 2 * id.size() ||
      sodium_hex2bin(id.data(), id.size(), text.data(), text.size(), nullptr, &length, nullptr) !=
          0 ||
      length != id.size()) {
    return std::nullopt;
  }
  return id;
}

std::string SessionStore::hexOf(const Id& id) {
  char hex[2 * std::tuple_size_v<Id> + 1];
  sodium_bin2hex(hex, sizeof hex, id.data(), id.size());
  return hex;
}

// Steps back from the session to the map entry around it, which holds its id. Valid only for a
// session that lives in a shard's map, never for a Session standing alone.
SessionStore::Entry& SessionStore::entryOf(Session& session) {
  return *boost::intrusive::get_parent_from_member<Entry>(&session, &Entry::second);
}

SessionStore::SessionStore(Limits limits, SessionShare* share) : limits_(limits), share_(share) {}

SessionStore::Shard& SessionStore::shardOf(const Id& id) const {
  // With 16 shards the remainder is the low four bits that create() set: a last byte of 0xA5 is
  // 165, and 165 % 16 is shard 5. The number of shards and the mask in create() must change
  // together.
  return shards_[id.back() % shards_.size()];
}

// Enters a never-authorized session in both orders as the most recently used one. The pointers
// kept to the map slots stay good when the maps grow, since unordered_map does not move its
// elements on a rehash.
void SessionStore::Shard::join(Session& session, const PeerAddress& peer) {
  auto& prefix = *prefixes.try_emplace(peer.prefix).first;
  auto& address = *addresses.try_emplace(peer.address).first;
  address.second.prefix = &prefix;
  ++address.second.count;
  session.address = &address;
  anonymous.push_back(session);
  prefix.second.sessions.push_back(session);
}

// Undoes join(). A session without an address is in neither order, so calling this again, or for a
// session just made, does nothing.
void SessionStore::Shard::leave(Session& session) {
  if (!session.address) return;
  anonymous.erase(anonymous.iterator_to(session));
  PrefixSlot& prefix = *session.address->second.prefix;
  prefix.second.sessions.erase(prefix.second.sessions.iterator_to(session));
  // An address's sessions all stand in its prefix's order, so when that is empty the address's
  // count falls to zero below, and no address slot is left pointing to the erased prefix.
  if (prefix.second.sessions.empty()) {
    const auto key = prefix.first;  // erase must not read the key it frees
    prefixes.erase(key);
  }
  if (--session.address->second.count == 0) {
    const auto key = session.address->first;
    addresses.erase(key);
  }
  session.address = nullptr;
}

// Moves the session to the end of both orders, so that each front stays the least recently used
// one. Splicing only relinks it, in constant time.
void SessionStore::Shard::used(Session& session) {
  if (!session.address) return;
  anonymous.splice(anonymous.end(), anonymous, anonymous.iterator_to(session));
  PrefixOrder& order = session.address->second.prefix->second.sessions;
  order.splice(order.end(), order, order.iterator_to(session));
}

SessionStore::Session* SessionStore::Shard::displacedBy(const PeerAddress& peer,
                                                        const Limits& limits) {
  // The address's own bound comes first: a client that has filled it displaces its own session,
  // not a neighbour's in the same prefix. That one leaves the prefix too, so the new session adds
  // nothing to the prefix's size.
  if (const auto address = addresses.find(peer.address);
      address != addresses.end() && address->second.count >= limits.anonymousPerAddress) {
    // The address's least recently used one: the first of it in its prefix's order.
    for (Session& session : address->second.prefix->second.sessions) {
      if (session.address == &*address) return &session;
    }
  }
  if (const auto prefix = prefixes.find(peer.prefix);
      prefix != prefixes.end() && prefix->second.sessions.size() >= limits.anonymousPerPrefix) {
    return &prefix->second.sessions.front();
  }
  return nullptr;
}

std::string SessionStore::erase(Shard& shard, Session& session) {
  // Must come before the map's erase, which destroys the session: the orders would otherwise still
  // link to it.
  shard.leave(session);
  // A copy, since the entry and its key are gone after the next line while the id is still needed
  // for the text.
  const Id id = entryOf(session).first;
  shard.sessions.erase(id);
  count_.fetch_sub(1, std::memory_order_relaxed);
  return hexOf(id);
}

SessionStore::Created SessionStore::create(std::string_view peerAddress) {
  const PeerAddress peer = PeerAddress::parse(peerAddress);
  // Chosen by prefix, not by address, so that the bounds of a whole prefix can be checked under a
  // single lock.
  const auto index = static_cast<unsigned char>(prefixHash_(peer.prefix) % shards_.size());
  Shard& shard = shards_[index];
  Created created;
  Id id;
  {
    std::lock_guard lock(shard.mutex);
    if (Session* displaced = shard.displacedBy(peer, limits_)) {
      created.evicted.push_back(erase(shard, *displaced));
    }
    do {
      randombytes_buf(id.data(), id.size());
      // The high four bits stay random and the low four name the shard: for index 5, a random 0xA7
      // becomes 0xA5.
      id.back() = static_cast<unsigned char>((id.back() & 0xf0) | index);
    } while (shard.sessions.contains(id));
    Session& session = shard.sessions[id];
    session.lastUsed = Clock::now();
    shard.join(session, peer);
  }
  created.id = hexOf(id);
  // fetch_add gives the count before this session: with maxSessions 100, the 101st sees 100 and
  // makes room. The shard's lock is released by now, as the eviction locks every shard in turn,
  // this one included.
  if (count_.fetch_add(1, std::memory_order_relaxed) >= limits_.maxSessions) {
    // At the total cap: a never-authorized session gives its place, this one when all the
    // others are authorized.
    const auto gone = evictLeastRecentlyUsed();
    if (gone == created.id) {
      created.id.clear();
    } else if (gone) {
      created.evicted.push_back(*gone);
    }
  }
  return created;
}

std::optional<std::string> SessionStore::evictLeastRecentlyUsed() {
  // The oldest of the shards' least recently used ones, each shard looked at in turn: a moment
  // later another may be older, which is as good.
  Shard* oldest = nullptr;
  Clock::time_point lastUsed;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    // The front of each order is that shard's oldest, so one look per shard is enough.
    if (!shard.anonymous.empty() && (!oldest || shard.anonymous.front().lastUsed < lastUsed)) {
      oldest = &shard;
      lastUsed = shard.anonymous.front().lastUsed;
    }
  }
  if (!oldest) return std::nullopt;
  std::lock_guard lock(oldest->mutex);
  // The shard was unlocked since the scan, and its last never-authorized session may have gone or
  // been authorized meanwhile.
  if (oldest->anonymous.empty()) return std::nullopt;
  return erase(*oldest, oldest->anonymous.front());
}

bool SessionStore::expired(const Session& session, Clock::time_point now) const {
  return now - session.lastUsed > expiry(session.authorized != nullptr);
}

// An empty text means a live session without a login, nullopt that there is none.
std::optional<std::string> SessionStore::touch(const std::string& text) {
  const auto id = parseId(text);
  if (!id) return std::nullopt;
  const auto now = Clock::now();
  bool sync = false;
  std::string login;
  {
    Shard& shard = shardOf(*id);
    std::lock_guard lock(shard.mutex);
    const auto it = shard.sessions.find(*id);
    if (it == shard.sessions.end()) return std::nullopt;
    Session& session = it->second;
    if (expired(session, now)) {
      erase(shard, session);
      return std::nullopt;
    }
    session.lastUsed = now;
    shard.used(session);
    if (!session.authorized) return std::string();
    login = session.authorized->login;
    if (share_ && now - session.authorized->synced >= syncPeriod()) {
      // Set under the lock and before the write, so that of several calls at once only one goes to
      // the share in each period.
      session.authorized->synced = now;
      sync = true;
    }
  }
  if (sync) {
    // The callback holds a copy of the id, as it may run after this call has returned.
    share_->refresh(SessionShare::Kind::Console, SessionShare::digestOf(text),
                    SessionShare::WallClock::now(), [this, id = *id] { forget(id); });
  }
  return login;
}

bool SessionStore::mayRecall(const std::string& text) const {
  if (!share_) return false;
  const auto id = parseId(text);
  if (!id) return false;
  Shard& shard = shardOf(*id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.sessions.find(*id);
  // An expired session counts as not held: the console may have used it on another server since.
  return it == shard.sessions.end() || expired(it->second, Clock::now());
}

void SessionStore::recall(const std::string& text, std::function<void()> done) {
  const auto id = parseId(text);
  if (!share_ || !id) return done();
  share_->find(SessionShare::Kind::Console, SessionShare::digestOf(text), limits_.authorizedIdle,
               [this, id = *id, done = std::move(done)](std::optional<SessionShare::Record> found) {
                 // Adopted before done runs, so that done finds the session here.
                 if (found && !found->login.empty()) adopt(id, found->login);
                 done();
               });
}

void SessionStore::adopt(const Id& id, const std::string& login) {
  Shard& shard = shardOf(id);
  std::lock_guard lock(shard.mutex);
  // The session may already be here, expired or taken up by a call at the same time; only a new
  // entry raises the count.
  const auto [it, made] = shard.sessions.try_emplace(id);
  if (made) count_.fetch_add(1, std::memory_order_relaxed);
  Session& session = it->second;
  shard.leave(session);
  const auto now = Clock::now();
  session.lastUsed = now;
  // With the same login the entry is kept, and its last reply with it; another login starts with
  // none.
  if (!session.authorized || session.authorized->login != login) {
    session.authorized = std::make_unique<Authorized>(Authorized{login, {}, now});
  }
  session.authorized->synced = now;  // the share has just said when it was last used
}

void SessionStore::forget(const Id& id) {
  Shard& shard = shardOf(id);
  std::lock_guard lock(shard.mutex);
  // Left for the sweep, which ends it as an expired one, its controllers' flags included.
  if (const auto it = shard.sessions.find(id); it != shard.sessions.end()) {
    it->second.lastUsed = Clock::time_point{};
  }
}

void SessionStore::authorize(const std::string& text, const std::string& login) {
  // The promise lives on this stack, which the wait keeps in place until settled has been called.
  std::promise<void> settled;
  authorize(text, login, [&settled] { settled.set_value(); });
  settled.get_future().wait();
}

// An empty login takes the authorization away; any other one grants it, replacing an earlier one
// and its last reply.
void SessionStore::authorize(const std::string& text, const std::string& login,
                             std::function<void()> settled) {
  const auto id = parseId(text);
  if (!id) return settled();
  bool shared = true;  // only a session that was authorized was ever shared
  {
    Shard& shard = shardOf(*id);
    std::lock_guard lock(shard.mutex);
    const auto it = shard.sessions.find(*id);
    if (login.empty()) {
      if (it == shard.sessions.end() || !it->second.authorized) {
        shared = false;
      } else {
        // The session stays in the table without a login, and the anonymous idle time applies to
        // it. It left the orders of use when it was authorized, so it ends by expiry and not by
        // eviction.
        it->second.authorized.reset();
      }
    } else {
      // The check may have waited longer than the anonymous idle time, and the sweep or a
      // flood from its address may have taken the session meanwhile: the login brings it back,
      // idle from now.
      if (it == shard.sessions.end()) count_.fetch_add(1, std::memory_order_relaxed);
      Session& session = shard.sessions[*id];
      // From here it no longer counts against its address and prefix, and no eviction can pick it.
      shard.leave(session);
      session.lastUsed = Clock::now();
      session.authorized = std::make_unique<Authorized>(Authorized{login, {}, session.lastUsed});
    }
  }
  if (!share_ || !shared) return settled();
  if (login.empty()) {
    share_->end(SessionShare::Kind::Console, SessionShare::digestOf(text));
    settled();
  } else {
    const auto digest = SessionShare::digestOf(text);
    // Queued before settle(), which waits for the changes already queued for this session.
    share_->save(SessionShare::Kind::Console, digest,
                 {.login = login,
                  .supervisor = false,
                  .csrf = {},
                  .lastUsed = SessionShare::WallClock::now()});
    share_->settle(SessionShare::Kind::Console, digest, SessionShare::kSettle, std::move(settled));
  }
}

void SessionStore::deauthorize(const std::string& id) {
  authorize(id, {}, [] {});
}

void SessionStore::setLastReply(const std::string& text, std::string reply) {
  const auto id = parseId(text);
  if (!id) return;
  Shard& shard = shardOf(*id);
  std::lock_guard lock(shard.mutex);
  // A reply for a session that has ended or lost its login meanwhile is dropped.
  if (const auto it = shard.sessions.find(*id);
      it != shard.sessions.end() && it->second.authorized) {
    it->second.authorized->lastReply = std::move(reply);
  }
}

std::string SessionStore::lastReply(const std::string& text) const {
  const auto id = parseId(text);
  if (!id) return {};
  const Shard& shard = shardOf(*id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.sessions.find(*id);
  return it == shard.sessions.end() || !it->second.authorized ? std::string()
                                                              : it->second.authorized->lastReply;
}

std::vector<std::string> SessionStore::sweep() {
  const auto now = Clock::now();
  std::vector<std::string> gone;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (auto it = shard.sessions.begin(); it != shard.sessions.end();) {
      // The iterator moves on before the erase, which invalidates only the erased element's own. A
      // session used after now was read has a negative idle time and stays.
      Session& session = (it++)->second;
      if (expired(session, now)) gone.push_back(erase(shard, session));
    }
  }
  return gone;
}

std::chrono::milliseconds SessionStore::syncPeriod() const {
  // An idle time of 60 s gives 3 s; one of 10 minutes would give 30 s and is held to 5 s.
  return SessionShare::syncPeriod(limits_.authorizedIdle);
}

std::size_t SessionStore::size() const { return count_.load(std::memory_order_relaxed); }

std::chrono::milliseconds SessionStore::sweepPeriod() const {
  // A tenth of the shorter idle time keeps a swept session's overstay small.
  return std::clamp<std::chrono::milliseconds>(
      std::min(limits_.anonymousIdle, limits_.authorizedIdle) / 10, std::chrono::seconds(1),
      std::chrono::seconds(60));
}

}  // namespace server
