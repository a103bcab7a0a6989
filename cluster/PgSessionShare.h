#pragma once
#include "auth/SessionShare.h"
#include "history/PostgresConnection.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace cluster {

// The servers' shared sessions in PostgreSQL (see server::SessionShare). Two threads, each
// with its own connection: one writes the queued changes in batches, one answers look-ups; a
// third calls the logins waiting for their sessions to be written back, when they are or when
// their bound has passed, even while a write hangs.
// A change waits in the queue while the database is away, and only the latest change of each
// session does, so the queue never outgrows the sessions. The database's texts go to stderr,
// once an outage, never to a client.
class PgSessionShare final : public server::SessionShare {
 public:
  // idle: the sessions' idle lives, after which any server may delete their rows.
  PgSessionShare(const std::string& conninfo, std::chrono::milliseconds consoleIdle,
                 std::chrono::milliseconds webIdle);
  ~PgSessionShare() override;

  void find(Kind kind, const Digest& id, std::chrono::milliseconds idle,
            std::function<void(std::optional<Record>)> done) override;
  void save(Kind kind, const Digest& id, const Record& record, std::size_t keep) override;
  void refresh(Kind kind, const Digest& id, WallClock::time_point lastUsed,
               std::function<void()> gone) override;
  void end(Kind kind, const Digest& id) override;
  void settle(Kind kind, const Digest& id, std::chrono::milliseconds bound,
              std::function<void()> done) override;

  // Writes what is queued once more, answers the look-ups waiting, and joins the threads;
  // nothing reaches the database afterwards. Before the sessions' owners go.
  void stop();
  // Changes not yet written (for tests: zero once the database has taken them).
  std::size_t pending() const;

 private:
  using Key = std::pair<Kind, Digest>;
  struct Change {
    enum class What { Save, Refresh, End } what;
    Record record;  // Save: all of it; Refresh: lastUsed
    std::size_t keep = 0;
    std::function<void()> gone;
  };
  struct Waiter {
    Key key;
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> done;
  };
  struct Lookup {
    Key key;
    std::chrono::milliseconds idle;
    std::function<void(std::optional<Record>)> done;
  };

  // Queues a change after whatever is queued for its session, merged into it.
  void enqueue(const Key& key, Change change);
  static void merge(Change& queued, Change later);
  void writeLoop();
  void findLoop();
  void settleLoop();
  // Whether nothing of the session is queued or being written. Under mutex_.
  bool settled(const Key& key) const;
  // Writes the batch in one transaction; the sessions that no server holds any more.
  std::vector<std::function<void()>> write(const std::vector<std::pair<Key, Change>>& batch);
  std::optional<Record> lookUp(const Lookup& lookup);
  void sweep();
  // Makes the tables on the connection's first use.
  void ready(history::PostgresConnection& db, bool& schemaMade);
  void trouble(const history::DatabaseError& e);
  void recovered();

  history::PostgresConnection writer_;
  history::PostgresConnection finder_;
  bool writerSchema_ = false;
  bool finderSchema_ = false;
  const std::chrono::milliseconds consoleIdle_;
  const std::chrono::milliseconds webIdle_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Key, Change> queued_;
  std::deque<Key> order_;
  std::deque<Lookup> lookups_;
  std::vector<Key> writing_;         // changes taken from the queue and not yet written
  std::condition_variable written_;  // after each batch, written or not, and each new waiter
  std::vector<Waiter> waiters_;
  bool stopping_ = false;
  bool away_ = false;  // the last statement failed; told once on stderr
  std::chrono::steady_clock::time_point findsFailedAt_;
  std::optional<std::chrono::steady_clock::time_point> lookingSince_;  // a look-up under way
  std::thread writerThread_;
  std::thread finderThread_;
  std::thread settlerThread_;
};

}  // namespace cluster
