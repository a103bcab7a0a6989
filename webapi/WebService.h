#pragma once
#include "audit/AuditLog.h"
#include "auth/AuthLimiter.h"
#include "auth/AuthVerifier.h"
#include "auth/UserStore.h"
#include "auth/WebSessions.h"
#include "history/Records.h"
#include "http/Http.h"
#include "poller/HistoryPoller.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace history {
class HistoryStore;
}

namespace server {

// The supervisor's web overview on the consoles' port, everything but /datasnap/: the pages,
// and a JSON API under /api/ for them. Logins come from the users file and share the console
// logins' lockout; a browser holds a session cookie (HttpOnly, SameSite=Strict, Secure under
// TLS), and every change carries the session's CSRF token in X-CSRF-Token; the login itself
// carries the token of GET /api/login, which also comes in a cookie. Read-only but for
// acknowledging an alarm. A controller's login sees only its controller; a supervisor sees all.
//
//   GET  /api/login        {token}, and the same token in a cookie for the login
//   POST /api/login        form login=..&password=.., the token in X-CSRF-Token
//                          -> the session below, and the session cookie
//   POST /api/logout
//   GET  /api/session      {login, supervisor, csrf, controllers}
//   GET  /api/tiles        one tile per controller seen: polled, reachable, outdoor,
//                          alarms [{kind, text, priority, id, since, acknowledged,
//                          acknowledgedBy, shelvedUntil}] (from the journal's open entries;
//                          while lost, the last known ones, with lastKnown), shelved (the same,
//                          shelved: in no count), lost and clockSilent (their open entries or
//                          null), unacknowledged (count), lastReadingAgeSeconds at the answer
//   GET  /api/journal      ?controller=&state=&from=&to=&limit=&before= (times in ms since
//                          1970): one page, newest first, limit rows at most and never more
//                          than the server's page (default 1000); the next page is
//                          before=RAISED:ID of the last entry of this one
//   GET  /api/journal/count  ?controller=&state=&from=&to= -> {total}: the rows they match
//   GET  /api/journal.csv  the same as CSV, every row (limit rows with limit), streamed;
//                          times in the server's local time, or at tzOffset minutes east of UTC
//   GET  /api/temperatures ?controller=&range=24h|7d
//   GET  /api/journal and /count also take priority=critical|high|low
//   POST /api/acknowledge  {"id":N} or {"ids":[N,...]}, either with "comment":"..."
//                          -> {"acknowledged": true} or {"acknowledged":[ids], "refused":[ids]}
//   POST /api/shelve       {"id":N,"minutes":M,"reason":"..."} (supervisors): the alarm leaves the
//                          tiles' counts for M minutes -> {"shelvedUntil": ms}
//   POST /api/unshelve     {"id":N} (supervisors)
class WebService : public HttpHandler {
 public:
  struct Parts {
    const UserStore& users;
    AuthLimiter& limiter;
    AuthVerifier& verifier;
    AuditLog& audit;
    HistoryPoller& poller;
    history::HistoryStore* store;          // null when the history is off
    std::size_t journalPage = 1000;        // journal rows per page and per batch of the CSV export
    SessionShare* sessionShare = nullptr;  // the sessions several servers share, if they do
  };
  // A browser left open overnight keeps its login through a night shift.
  static constexpr std::chrono::hours kSessionIdle{12};

  // secureCookie: the port serves TLS, so the cookie is marked Secure. sessionsPerLogin:
  // sessions one login may hold; a new one beyond ends its least recently used.
  WebService(Parts parts, bool secureCookie, std::size_t sessionsPerLogin);
  ~WebService() override;

  void handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) override;
  // An API request with the cookie of a logged-in browser.
  bool authorized(const Request& request) override;
  // Waits for the queries under way; call once the I/O threads have stopped.
  void stop() {
    pool_->join();
    slowPool_->join();
  }

 private:
  static constexpr std::size_t kMaxBulk = 500;                // entries acknowledged by one request
  static constexpr std::size_t kMaxComment = 500;             // characters of a comment or a reason
  static constexpr long long kMaxShelfMinutes = 7 * 24 * 60;  // a week at most
  // A whole answer, or its head with a body streamed from body.
  struct Answer {
    Answer(Response whole) : head(std::move(whole)) {}
    Answer(Response start, BodySource rest) : head(std::move(start)), body(std::move(rest)) {}
    Response head;
    BodySource body;
  };

  Answer answer(const Request& request, const std::string& peer);
  Response loginToken() const;
  void login(const Request& request, const tcp::endpoint& peer, Reply reply, Waiting waiting);
  Answer api(const Request& request, const WebSession& session, const std::string& cookie,
             const std::string& peer);
  // The journal's rows as CSV, read a page at a time; total rows at most when given.
  // offset: minutes east of UTC for the times; the server's local time without it.
  Answer change(std::string_view path, const Request& request, const WebSession& session,
                const std::string& cookie, const std::string& peer);
  BodySource csvExport(history::JournalFilter filter, std::optional<std::size_t> total,
                       std::optional<int> offset);
  std::vector<std::string> visible(const WebSession& session) const;
  nlohmann::json sessionJson(const WebSession& session) const;
  nlohmann::json tiles(const WebSession& session) const;
  history::HistoryStore& store() const;

  Parts parts_;
  const bool secureCookie_;
  WebSessions sessions_;
  // Queries run here, off the I/O threads: a database may take its time. The tiles, logins
  // and acknowledgements in one pool; the journal's pages, counts and CSV exports and the
  // charts, which may read many rows, in another, so that they never hold up the tiles.
  std::unique_ptr<net::thread_pool> pool_;
  std::unique_ptr<net::thread_pool> slowPool_;
};

}  // namespace server
