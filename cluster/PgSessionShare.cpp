#include "cluster/PgSessionShare.h"

#include "cluster/SharedSchema.h"

#include <algorithm>
#include <iostream>

namespace cluster {
namespace {

using namespace std::chrono_literals;
using history::SqlValue;

// Changes written in one transaction.
constexpr std::size_t kBatch = 256;
// Look-ups waiting beyond this are answered "unknown" at once: a flood of made-up ids must not
// hold up the consoles' own.
constexpr std::size_t kMaxLookups = 1024;
// After a failure the database is tried again this much later.
constexpr auto kRetry = 1s;

long long kindOf(server::SessionShare::Kind kind) {
  return kind == server::SessionShare::Kind::Console ? 0 : 1;
}

std::chrono::milliseconds sweepPeriod(std::chrono::milliseconds shortest) {
  return std::clamp<std::chrono::milliseconds>(shortest / 10, 1s, 60s);
}

}  // namespace

PgSessionShare::PgSessionShare(const std::string& conninfo, std::chrono::milliseconds consoleIdle,
                               std::chrono::milliseconds webIdle)
    : writer_(conninfo, history::PostgresConnection::Start::MayWait),
      finder_(conninfo, history::PostgresConnection::Start::MayWait),
      consoleIdle_(consoleIdle),
      webIdle_(webIdle) {
  writerThread_ = std::thread([this] { writeLoop(); });
  finderThread_ = std::thread([this] { findLoop(); });
  settlerThread_ = std::thread([this] { settleLoop(); });
}

PgSessionShare::~PgSessionShare() { stop(); }

void PgSessionShare::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !writerThread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  written_.notify_all();
  if (writerThread_.joinable()) writerThread_.join();
  if (finderThread_.joinable()) finderThread_.join();
  if (settlerThread_.joinable()) settlerThread_.join();
}

std::size_t PgSessionShare::pending() const {
  std::lock_guard lock(mutex_);
  return queued_.size() + writing_.size();
}

bool PgSessionShare::settled(const Key& key) const {
  return !queued_.contains(key) && std::ranges::find(writing_, key) == writing_.end();
}

void PgSessionShare::settle(Kind kind, const Digest& id, std::chrono::milliseconds bound,
                            std::function<void()> done) {
  const Key key{kind, id};
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && !away_ && !settled(key)) {
      waiters_.push_back({key, std::chrono::steady_clock::now() + bound, std::move(done)});
      done = nullptr;
    }
  }
  if (done) {
    done();
  } else {
    written_.notify_all();
  }
}

void PgSessionShare::settleLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::vector<std::function<void()>> due;
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    std::erase_if(waiters_, [&](Waiter& waiter) {
      if (stopping_ || away_ || waiter.deadline <= now || settled(waiter.key)) {
        due.push_back(std::move(waiter.done));
        return true;
      }
      next = std::min(next, waiter.deadline);
      return false;
    });
    if (!due.empty()) {
      lock.unlock();
      for (auto& done : due) done();
      lock.lock();
      continue;
    }
    if (stopping_) return;
    if (next == std::chrono::steady_clock::time_point::max()) {
      written_.wait(lock);
    } else {
      written_.wait_until(lock, next);
    }
  }
}

void PgSessionShare::merge(Change& queued, Change later) {
  using What = Change::What;
  // A session saved and then used is saved with its later time; one ended stays ended
  // whatever use was still on its way.
  if (later.what == What::Refresh && queued.what != What::Refresh) {
    if (queued.what == What::Save) queued.record.lastUsed = later.record.lastUsed;
    return;
  }
  queued = std::move(later);
}

void PgSessionShare::enqueue(const Key& key, Change change) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    const auto [it, made] = queued_.try_emplace(key, change);
    if (made) {
      order_.push_back(key);
    } else {
      merge(it->second, std::move(change));
    }
  }
  wake_.notify_all();
}

void PgSessionShare::save(Kind kind, const Digest& id, const Record& record, std::size_t keep) {
  enqueue({kind, id}, {Change::What::Save, record, keep, {}});
}

void PgSessionShare::refresh(Kind kind, const Digest& id, WallClock::time_point lastUsed,
                             std::function<void()> gone) {
  Record record;
  record.lastUsed = lastUsed;
  enqueue({kind, id}, {Change::What::Refresh, std::move(record), 0, std::move(gone)});
}

void PgSessionShare::end(Kind kind, const Digest& id) {
  enqueue({kind, id}, {Change::What::End, {}, 0, {}});
}

void PgSessionShare::find(Kind kind, const Digest& id, std::chrono::milliseconds idle,
                          std::function<void(std::optional<Record>)> done) {
  {
    std::unique_lock lock(mutex_);
    // A change still queued here is newer than the table.
    if (const auto it = queued_.find({kind, id}); it != queued_.end()) {
      const Change change = it->second;
      lock.unlock();
      if (change.what == Change::What::Save) return done(change.record);
      if (change.what == Change::What::End) return done(std::nullopt);
      lock.lock();
    }
    const auto now = std::chrono::steady_clock::now();
    // Failed a moment ago, or stuck on one look-up (a host gone without a word): the others
    // are not held up behind it.
    const bool broken =
        now - findsFailedAt_ < kRetry || (lookingSince_ && now - *lookingSince_ > kRetry);
    if (!stopping_ && !broken && lookups_.size() < kMaxLookups) {
      lookups_.push_back({{kind, id}, idle, std::move(done)});
      lock.unlock();
      wake_.notify_all();
      return;
    }
  }
  done(std::nullopt);
}

void PgSessionShare::ready(history::PostgresConnection& db, bool& schemaMade) {
  if (!schemaMade) {
    makeSharedSchema(db);
    schemaMade = true;
  }
}

void PgSessionShare::trouble(const history::DatabaseError& e) {
  std::lock_guard lock(mutex_);
  if (away_) return;
  away_ = true;
  std::cerr << "kaldora-dispatchd: the shared sessions cannot be reached (" << e.what()
            << "); each server goes on with the sessions it holds, and writes the new ones once "
               "the database is back"
            << std::endl;
  written_.notify_all();  // the logins waiting are answered now
}

void PgSessionShare::recovered() {
  std::lock_guard lock(mutex_);
  if (!away_) return;
  away_ = false;
  std::cerr << "kaldora-dispatchd: the shared sessions are reached again" << std::endl;
}

void PgSessionShare::findLoop() {
  for (;;) {
    Lookup lookup;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !lookups_.empty(); });
      if (stopping_) break;
      lookup = std::move(lookups_.front());
      lookups_.pop_front();
      lookingSince_ = std::chrono::steady_clock::now();
    }
    std::optional<Record> found;
    try {
      found = lookUp(lookup);
    } catch (const history::DatabaseError& e) {
      trouble(e);
      // The waiting ones would fail the same way: they are answered "unknown" now.
      std::deque<Lookup> failed;
      {
        std::lock_guard lock(mutex_);
        findsFailedAt_ = std::chrono::steady_clock::now();
        failed.swap(lookups_);
      }
      for (auto& other : failed) other.done(std::nullopt);
    }
    {
      std::lock_guard lock(mutex_);
      lookingSince_.reset();
    }
    lookup.done(std::move(found));
  }
  std::deque<Lookup> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(lookups_);
  }
  for (auto& lookup : left) lookup.done(std::nullopt);
}

std::optional<PgSessionShare::Record> PgSessionShare::lookUp(const Lookup& lookup) {
  ready(finder_, finderSchema_);
  const auto since = msOf(WallClock::now()) - lookup.idle.count();
  const auto rows = finder_.query(
      "SELECT login, supervisor, csrf, last_used_ms FROM shared_sessions "
      "WHERE kind = $1 AND id_hash = $2 AND last_used_ms >= $3",
      {kindOf(lookup.key.first), server::SessionShare::hexOf(lookup.key.second), since});
  if (rows.empty()) return std::nullopt;
  Record record;
  record.login = rows[0].text(0);
  record.supervisor = rows[0].text(1) == "t";
  record.csrf = rows[0].text(2);
  record.lastUsed = WallClock::time_point(std::chrono::milliseconds(rows[0].integer(3)));
  return record;
}

void PgSessionShare::writeLoop() {
  auto nextSweep = std::chrono::steady_clock::now();
  const auto period = sweepPeriod(std::min(consoleIdle_, webIdle_));
  bool last = false;
  while (!last) {
    std::vector<std::pair<Key, Change>> batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, nextSweep, [this] { return stopping_ || !order_.empty(); });
      last = stopping_;
      while (!order_.empty() && batch.size() < kBatch) {
        const auto it = queued_.find(order_.front());
        batch.emplace_back(it->first, std::move(it->second));
        queued_.erase(it);
        order_.pop_front();
      }
      writing_.clear();
      for (const auto& [key, change] : batch) writing_.push_back(key);
    }
    try {
      const auto gone = write(batch);
      {
        std::lock_guard lock(mutex_);
        writing_.clear();
      }
      written_.notify_all();
      for (const auto& ended : gone) {
        if (ended) ended();
      }
      if (std::chrono::steady_clock::now() >= nextSweep) {
        sweep();
        nextSweep = std::chrono::steady_clock::now() + period;
      }
      recovered();
    } catch (const history::DatabaseError& e) {
      trouble(e);
      std::unique_lock lock(mutex_);
      writing_.clear();
      written_.notify_all();
      // Back in front, each merged with what came for its session meanwhile.
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        const auto [slot, made] = queued_.try_emplace(it->first, std::move(it->second));
        if (made) {
          order_.push_front(it->first);
        } else {
          Change later = std::move(slot->second);
          slot->second = std::move(it->second);
          merge(slot->second, std::move(later));
        }
      }
      if (!last) wake_.wait_for(lock, kRetry, [this] { return stopping_; });
    }
  }
}

std::vector<std::function<void()>> PgSessionShare::write(
    const std::vector<std::pair<Key, Change>>& batch) {
  std::vector<std::function<void()>> gone;
  if (batch.empty()) return gone;
  ready(writer_, writerSchema_);
  history::Transaction tx(writer_);
  for (const auto& [key, change] : batch) {
    const SqlValue kind = kindOf(key.first);
    const SqlValue id = server::SessionShare::hexOf(key.second);
    switch (change.what) {
      case Change::What::Save: {
        const Record& r = change.record;
        writer_.query(
            "INSERT INTO shared_sessions (kind, id_hash, login, supervisor, csrf, last_used_ms) "
            "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (kind, id_hash) DO UPDATE SET "
            "login = EXCLUDED.login, supervisor = EXCLUDED.supervisor, csrf = EXCLUDED.csrf, "
            "last_used_ms = GREATEST(shared_sessions.last_used_ms, EXCLUDED.last_used_ms)",
            {kind, id, r.login, std::string(r.supervisor ? "true" : "false"), r.csrf,
             msOf(r.lastUsed)});
        if (change.keep > 0) {
          // The login's sessions beyond its bound, across the servers: the least recently
          // used go.
          writer_.query(
              "DELETE FROM shared_sessions WHERE kind = $1 AND login = $2 AND id_hash IN "
              "(SELECT id_hash FROM shared_sessions WHERE kind = $1 AND login = $2 "
              "ORDER BY last_used_ms DESC OFFSET $3)",
              {kind, r.login, static_cast<long long>(change.keep)});
        }
        break;
      }
      case Change::What::Refresh:
        if (writer_
                .query("UPDATE shared_sessions SET last_used_ms = GREATEST(last_used_ms, $3) "
                       "WHERE kind = $1 AND id_hash = $2 RETURNING 1",
                       {kind, id, msOf(change.record.lastUsed)})
                .empty()) {
          gone.push_back(change.gone);
        }
        break;
      case Change::What::End:
        writer_.query("DELETE FROM shared_sessions WHERE kind = $1 AND id_hash = $2", {kind, id});
        break;
    }
  }
  tx.commit();
  return gone;
}

void PgSessionShare::sweep() {
  ready(writer_, writerSchema_);
  const auto now = msOf(WallClock::now());
  for (const auto& [kind, idle] : {std::pair(Kind::Console, consoleIdle_), {Kind::Web, webIdle_}}) {
    writer_.query("DELETE FROM shared_sessions WHERE kind = $1 AND last_used_ms < $2",
                  {kindOf(kind), now - idle.count()});
  }
}

}  // namespace cluster
