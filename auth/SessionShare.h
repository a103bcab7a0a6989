#pragma once
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace server {

// Logged-in sessions kept where every server behind a balancer sees them, so that a console or
// browser may reach any server. The servers already share the history's PostgreSQL, so the
// sessions live there behind each server's own table, which stays the cache: logout and expiry
// are seen by all, and no key has to be handed round. Only sessions a password authorized go
// there; a flood of never-authorized ones stays in the server's memory.
//
// A session travels only as the SHA-256 of its id: whoever reads the table cannot use it.
// Times are the servers' wall clocks (ms since 1970). Writes are queued and carried out in
// order off the callers' threads; while the database is away they wait and go in once it is
// back, so a login never fails for its sake.
class SessionShare {
 public:
  using Digest = std::array<unsigned char, 32>;
  using WallClock = std::chrono::system_clock;
  enum class Kind { Console, Web };

  struct Record {
    std::string login;
    bool supervisor = false;
    std::string csrf;  // web sessions only
    WallClock::time_point lastUsed;
  };

  virtual ~SessionShare() = default;

  // Looks the session up; done is called (on another thread) with it, or with nullopt when no
  // server holds it, it has been idle for longer than idle, or the database cannot be asked.
  virtual void find(Kind kind, const Digest& id, std::chrono::milliseconds idle,
                    std::function<void(std::optional<Record>)> done) = 0;
  // A session authorized now. For a web session, keep: the login's sessions kept at most,
  // the most recently used.
  virtual void save(Kind kind, const Digest& id, const Record& record, std::size_t keep = 0) = 0;
  // The session was used at lastUsed; gone is called when no server holds it any more
  // (logged out or expired elsewhere).
  virtual void refresh(Kind kind, const Digest& id, WallClock::time_point lastUsed,
                       std::function<void()> gone) = 0;
  virtual void end(Kind kind, const Digest& id) = 0;
  // Calls done once the session's queued changes are written, the database is found away, or
  // bound has passed: a login answered from done is known to the other servers when the
  // client's next call reaches one of them. done runs at once on this thread when nothing is
  // waiting, else on another; nobody's thread waits for the database meanwhile. done must not
  // throw.
  virtual void settle(Kind kind, const Digest& id, std::chrono::milliseconds bound,
                      std::function<void()> done) = 0;

  // The SHA-256 of a session id.
  static Digest digestOf(const std::string& id);
  // A digest as it is stored and told to the other servers: 64 lower-case hex digits.
  static std::string hexOf(const Digest& digest);

  // How long a login waits for settle(): past it, the client may need one retried call.
  static constexpr std::chrono::seconds kSettle{2};
  // How often a session's use is written at most: a small part of its idle time, so that
  // another server's view of it is never far behind, and a few seconds at most, so that a
  // logout elsewhere is soon seen.
  static std::chrono::milliseconds syncPeriod(std::chrono::milliseconds idle) {
    return std::clamp<std::chrono::milliseconds>(idle / 20, std::chrono::milliseconds(50),
                                                 std::chrono::seconds(5));
  }
};

}  // namespace server
