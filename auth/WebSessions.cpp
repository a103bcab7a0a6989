/*
 * Keeps the live browser sessions in one map by id, with a second map from login to ids, both
 * guarded by one mutex and changed together. When a share is given, sessions are mirrored there
 * under a digest of the id, so the id itself is not the key. Requests normally go through touch,
 * which answers from memory and now and then passes the use on; touchOrRecall falls back to the
 * share.
 */
#include "auth/WebSessions.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <future>

namespace server {
namespace {

constexpr std::chrono::seconds kRecallWait{3};

}  // namespace

std::string randomToken() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // sodium_bin2hex also writes a terminating NUL, hence 65 chars for 64 digits; the returned
  // string leaves it out.
  std::array<char, 2 * 32 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), 2 * bytes.size());
}

std::optional<std::string> WebSessions::create(const std::string& login, bool supervisor,
                                               bool wait) {
  const auto now = Clock::now();
  std::string id = randomToken();
  WebSession made{login, supervisor, randomToken(), now, now};
  {
    std::lock_guard lock(mutex_);
    // A set found here is never empty, because erase drops a login's entry with its last id, so
    // min_element has something to return. With perLogin_ 3 and three sessions held, the one with
    // the earliest lastUsed goes and the new one makes three again.
    if (const auto held = byLogin_.find(login);
        held != byLogin_.end() && held->second.size() >= perLogin_) {
      const auto oldest = std::ranges::min_element(held->second, {}, [&](const std::string& other) {
        return sessions_.find(other)->second.lastUsed;
      });
      endShared(sessions_.find(*oldest));
    }
    if (sessions_.size() >= max_) sweep(now);
    if (sessions_.size() >= max_) return std::nullopt;
    sessions_[id] = made;
    // Looked up afresh: ending the oldest session may have removed this login's entry, as it does
    // when perLogin_ is 1.
    byLogin_[login].insert(id);
  }
  if (share_) {
    const auto digest = SessionShare::digestOf(id);
    // Wall-clock time goes to the share because a steady_clock reading means nothing on another
    // machine.
    share_->save(SessionShare::Kind::Web, digest,
                 {login, supervisor, made.csrf, SessionShare::WallClock::now()}, perLogin_);
  }
  if (wait) {
    std::promise<void> done;
    settled(id, [&done] { done.set_value(); });
    done.get_future().wait();
  }
  return id;
}

void WebSessions::settled(const std::string& id, std::function<void()> done) {
  if (!share_) return done();
  share_->settle(SessionShare::Kind::Web, SessionShare::digestOf(id), SessionShare::kSettle,
                 std::move(done));
}

std::optional<WebSession> WebSessions::touch(const std::string& id) {
  const auto now = Clock::now();
  WebSession session;
  bool sync = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    // A session idle for exactly idle_ still counts. Expiry erases only the local copy, so
    // touchOrRecall can still find a later use recorded in the share.
    if (now - it->second.lastUsed > idle_) {
      erase(it);
      return std::nullopt;
    }
    it->second.lastUsed = now;
    if (share_ && now - it->second.synced >= syncPeriod()) {
      // Marked under the lock, before the write, so that concurrent requests in the same period
      // don't each send a refresh.
      it->second.synced = now;
      sync = true;
    }
    session = it->second;
  }
  // Done after the lock is released, since the callback takes the same non-recursive mutex.
  if (sync) {
    share_->refresh(SessionShare::Kind::Web, SessionShare::digestOf(id),
                    SessionShare::WallClock::now(), [this, id] {
                      std::lock_guard lock(mutex_);
                      if (const auto it = sessions_.find(id); it != sessions_.end()) erase(it);
                    });
  }
  return session;
}

std::optional<WebSession> WebSessions::touchOrRecall(const std::string& id) {
  if (auto session = touch(id); session || !share_) return session;
  // The answer may come after this has given up waiting: the promise outlives it.
  auto promise = std::make_shared<std::promise<std::optional<SessionShare::Record>>>();
  auto answer = promise->get_future();
  share_->find(SessionShare::Kind::Web, SessionShare::digestOf(id), idle_,
               [promise](std::optional<SessionShare::Record> found) {
                 promise->set_value(std::move(found));
               });
  // A database that does not answer leaves the browser logged out, not waiting.
  if (answer.wait_for(kRecallWait) != std::future_status::ready) return std::nullopt;
  const auto found = answer.get();
  if (!found) return std::nullopt;
  const auto now = Clock::now();
  WebSession session{found->login, found->supervisor, found->csrf, now, now};
  std::lock_guard lock(mutex_);
  if (sessions_.size() >= max_) sweep(now);
  // At the cap the session is served all the same, and recalled again next time.
  if (sessions_.size() < max_ && sessions_.try_emplace(id, session).second) {
    byLogin_[session.login].insert(id);
  }
  return session;
}

void WebSessions::end(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (const auto it = sessions_.find(id); it != sessions_.end()) {
    endShared(it);
  } else if (share_) {
    // The session may be held by another server, so an id unknown here is still ended in the
    // share.
    share_->end(SessionShare::Kind::Web, SessionShare::digestOf(id));
  }
}

// The caller holds mutex_. The share comes first because erase invalidates the iterator that
// supplies the id.
void WebSessions::endShared(Sessions::iterator it) {
  if (share_) share_->end(SessionShare::Kind::Web, SessionShare::digestOf(it->first));
  erase(it);
}

std::chrono::milliseconds WebSessions::syncPeriod() const {
  return SessionShare::syncPeriod(idle_);
}

void WebSessions::erase(Sessions::iterator it) {
  const auto held = byLogin_.find(it->second.login);
  held->second.erase(it->first);
  if (held->second.empty()) byLogin_.erase(held);
  // Last, as the login and id used above live in this element.
  sessions_.erase(it);
}

void WebSessions::sweep(Clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // Taken before erase, which invalidates only the erased element's iterator.
    const auto next = std::next(it);
    if (now - it->second.lastUsed > idle_) erase(it);
    it = next;
  }
}

}  // namespace server
