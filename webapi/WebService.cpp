/*
 * Answers the web overview's HTTP requests: pages, login, and a JSON API over the poller's state
 * and the history store. handle deals with a login apart and posts the rest to one of two
 * single-thread pools, where answer checks the session and the CSRF token and api picks the
 * handler; what these throw becomes an error status in handle. A login goes from cheap checks on
 * the caller's thread to the password check in the verifier's job, and its audit place is reserved
 * at the start. What a login may see comes from visible, for tiles, journal, temperatures and
 * acknowledgements alike.
 */
#include "webapi/WebService.h"

#include "controller/Alarms.h"
#include "history/HistoryStore.h"
#include "history/JournalCsv.h"
#include "history/SqlConnection.h"
#include "http/ShownText.h"
#include "webapi/FormFields.h"
#include "webapi/OwnerState.h"
#include "webapi/WebAssets.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

namespace server {
namespace {

// Holds the session id itself; the audit entries written here carry sessionFingerprint of it
// instead.
constexpr std::string_view kCookie = "kaldora_web";
// The login form's token, doubled in a cookie that only the login itself is sent.
constexpr std::string_view kLoginCookie = "kaldora_login";
// Sent as the login cookie's Max-Age. The server keeps no copy of the token, so the browser
// dropping the cookie is what ends it.
constexpr int kLoginTokenSeconds = 3600;
constexpr std::size_t kMaxWebSessions = 10000;
// A locked-out login is told the same as a wrong password.
const std::string kRefused = "Неверный логин или пароль";
const std::string kBusy = "Сервер перегружен, повторите позже";
const std::string kNoLoginToken =
    "Вход отклонён: нет или неверный токен входа (CSRF); обновите страницу и войдите снова";

// How a refused web login is logged: one whose password was checked keeps the place it
// reserved; one refused before that gives its place back and is logged within its address's
// budget, since an address can send such logins in any number.
enum class LoginLog { Unreserved, Early, Checked };

// An answer the API gives with another status than 200.
struct WebError : std::runtime_error {
  // Thrown from any depth under answer; handle sends the status and the text to the client, so the
  // text must be fit for a user to read.
  WebError(http::status s, const std::string& text) : std::runtime_error(text), status(s) {}
  http::status status;
};

// Pages and answers are never framed, sniffed or cached by the way.
void secure(Response& response, bool cache) {
  response.set(http::field::server, "kaldora-dispatchd");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  response.set("Referrer-Policy", "no-referrer");
  // default-src 'self' lets scripts and requests use this server alone; inline styles and data:
  // images are the exceptions, and an inline script in a page would be blocked.
  response.set("Content-Security-Policy",
               "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
               "frame-ancestors 'none'; form-action 'self'");
  // "private" lets the browser keep a page for 300 seconds but not a shared proxy; no-store keeps
  // answers with tokens or journal data out of caches.
  response.set(http::field::cache_control, cache ? "private, max-age=300" : "no-store");
}

Response json(http::status status, const nlohmann::json& body) {
  // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD; the default
  // handler would throw and cost the whole answer. Indent -1 gives one compact line.
  auto response =
      jsonResponse(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return response;
}

Response webError(http::status status, const std::string& text) {
  return errorResponse(status, text);
}

// In constant time: the answer's timing tells nothing of the token.
bool sameToken(std::string_view given, std::string_view expected) {
  // An empty expected token matches nothing, so a request with neither cookie nor header does not
  // pass as two equal empty strings. The sizes are compared first because sodium_memcmp reads the
  // same number of bytes from both.
  return !expected.empty() && given.size() == expected.size() &&
         sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The API's one form of time; timeField and cursorField read the same form back.
long long millis(history::Time time) { return time.time_since_epoch().count(); }

std::optional<history::Time> timeField(const std::map<std::string, std::string>& query,
                                       const std::string& key) {
  const auto it = query.find(key);
  if (it == query.end() || it->second.empty()) return std::nullopt;
  long long value = 0;
  const auto& text = it->second;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character it cannot use, so the end is compared
  // too: "1700000000000x" would otherwise pass as the number before the x.
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw WebError(http::status::bad_request,
                   "параметр " + key + ": нужно время в миллисекундах с 1970 года");
  }
  return history::Time(std::chrono::milliseconds(value));
}

// "RAISED:ID" of the last entry of the page before.
std::optional<history::JournalCursor> cursorField(const std::map<std::string, std::string>& query) {
  const auto it = query.find("before");
  if (it == query.end() || it->second.empty()) return std::nullopt;
  const std::string_view text = it->second;
  const auto colon = text.find(':');
  long long raised = 0;
  long long id = 0;
  const auto number = [](std::string_view part, long long& value) {
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    return !part.empty() && ec == std::errc() && end == part.data() + part.size();
  };
  // "1700000000000:42" gives the time 1700000000000 and the id 42. Both halves must be whole
  // numbers, so "1700000000000:" and ":42" are refused rather than read with a zero.
  if (colon == std::string_view::npos || !number(text.substr(0, colon), raised) ||
      !number(text.substr(colon + 1), id)) {
    throw WebError(http::status::bad_request,
                   "параметр before: нужно «время:номер» последней записи предыдущей страницы");
  }
  return history::JournalCursor{history::Time(std::chrono::milliseconds(raised)), id};
}

std::optional<history::JournalState> stateField(const std::map<std::string, std::string>& query) {
  // These words must stay the same as those stateKey writes, so that a state read from an entry
  // also works as a filter.
  static const std::map<std::string, history::JournalState, std::less<>> kStates{
      {"unacknowledged", history::JournalState::Unacknowledged},
      {"acknowledged", history::JournalState::Acknowledged},
      {"cleared-unacknowledged", history::JournalState::ClearedUnacknowledged},
      {"closed", history::JournalState::Closed},
  };
  const auto it = query.find("state");
  if (it == query.end() || it->second.empty()) return std::nullopt;
  const auto state = kStates.find(it->second);
  if (state == kStates.end()) {
    throw WebError(http::status::bad_request,
                   "параметр state: unacknowledged, acknowledged, cleared-unacknowledged или "
                   "closed");
  }
  return state->second;
}

// Every kind the journal holds: the alarm kinds with a message and the server's own events.
std::vector<int> journalKinds() {
  // The priority filter chooses from this list, so a kind left out here could not be found by its
  // priority.
  auto kinds = controller::messageKinds(controller::kMessageKinds);
  kinds.push_back(history::kUnreachableKind);
  kinds.push_back(history::kClockSilentKind);
  return kinds;
}

std::string stateKey(history::JournalState state) {
  // There is no default branch, so a compiler that warns about unhandled enumerators points here
  // when a state is added.
  switch (state) {
    case history::JournalState::Unacknowledged:
      return "unacknowledged";
    case history::JournalState::Acknowledged:
      return "acknowledged";
    case history::JournalState::ClearedUnacknowledged:
      return "cleared-unacknowledged";
    case history::JournalState::Closed:
      return "closed";
  }
  return {};
}

nlohmann::json optionalTime(const std::optional<history::Time>& time) {
  return time ? nlohmann::json(millis(*time)) : nlohmann::json(nullptr);
}

nlohmann::json entryJson(const history::JournalEntry& entry) {
  // shelvedUntil is sent only while the shelf still runs at this moment. Afterwards it is null,
  // although shelvedBy and shelveReason go out as stored, so a reader must tell a shelved entry by
  // shelvedUntil.
  return {
      {"id", entry.id},
      {"controller", entry.controller},
      {"kind", entry.kind},
      {"text", entry.text()},
      {"priority", history::journalPriority(entry.kind)},
      {"state", stateKey(entry.state())},
      {"stateText", history::stateText(entry.state())},
      {"raised", millis(entry.raised)},
      {"acknowledged", optionalTime(entry.acknowledged)},
      {"acknowledgedBy", entry.acknowledgedBy},
      {"cleared", optionalTime(entry.cleared)},
      {"comment", entry.comment},
      {"shelvedUntil", entry.shelvedAt(history::Time(std::chrono::floor<std::chrono::milliseconds>(
                           std::chrono::system_clock::now())))
                           ? nlohmann::json(millis(*entry.shelvedUntil))
                           : nlohmann::json(nullptr)},
      {"shelvedBy", entry.shelvedBy},
      {"shelveReason", entry.shelveReason}};
}

template <std::size_t N, typename T>
nlohmann::json optionals(const std::array<std::optional<T>, N>& values) {
  // An absent value becomes null instead of being left out, so N values give N elements and each
  // keeps its position.
  auto out = nlohmann::json::array();
  for (const auto& v : values) out.push_back(v ? nlohmann::json(*v) : nlohmann::json(nullptr));
  return out;
}

}  // namespace

// One thread per pool: the tasks of a pool run one after another, and a long journal query holds
// up the slow pool but not the tiles or pages.
WebService::WebService(Parts parts, bool secureCookie, std::size_t sessionsPerLogin)
    : parts_(parts),
      secureCookie_(secureCookie),
      sessions_(std::chrono::duration_cast<std::chrono::milliseconds>(kSessionIdle),
                kMaxWebSessions, sessionsPerLogin, parts.sessionShare),
      pool_(std::make_unique<net::thread_pool>(1)),
      slowPool_(std::make_unique<net::thread_pool>(1)) {}

// The posted tasks use this, so both pools are waited for before any member is destroyed.
WebService::~WebService() {
  pool_->join();
  slowPool_->join();
}

void WebService::handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) {
  const std::string_view target = toStd(request.target());
  const std::string_view path = target.substr(0, target.find('?'));
  // Routed before the session check in answer, since whoever logs in has no session yet. The
  // password check leaves this thread through the verifier, so neither pool waits for it.
  if (path == "/api/login") {
    if (request.method() == http::verb::get) return reply(loginToken());
    if (request.method() != http::verb::post) {
      auto response = webError(http::status::method_not_allowed, "вход: только GET и POST");
      secure(response, false);
      return reply(std::move(response));
    }
    return login(request, peer, std::move(reply), std::move(waiting));
  }
  // The posted task outlives this call, so the request moves into shared ownership and the peer's
  // address is copied as text.
  auto shared = std::make_shared<Request>(std::move(request));
  // The prefix takes in the journal's list, count and CSV export. All other requests, tiles and
  // changes among them, go to pool_.
  const bool slow = path.starts_with("/api/journal") || path == "/api/temperatures";
  net::post(
      slow ? *slowPool_ : *pool_, [this, shared, reply, address = peer.address().to_string()] {
        Response response;
        BodySource body;
        // The order of the catches matters: the last one takes every std::exception, so the
        // special ones stand before it. A WebError keeps its own status and text, a database
        // failure gives 503, a JSON field of the wrong type 400, and the rest 500 without their
        // text.
        try {
          auto answered = answer(*shared, address);
          response = std::move(answered.head);
          body = std::move(answered.body);
        } catch (const WebError& e) {
          response = webError(e.status, e.what());
        } catch (const history::DatabaseError& e) {
          // The database's own text names its host, port and tables: for the service's log only.
          std::cerr << "kaldora-dispatchd: web overview: " << e.what() << std::endl;
          response = webError(http::status::service_unavailable,
                              "архив недоступен: база данных истории не отвечает; повторите позже");
        } catch (const nlohmann::json::exception&) {
          response = webError(http::status::bad_request, "неверный запрос: поля не того вида");
        } catch (const std::exception& e) {
          std::cerr << "kaldora-dispatchd: web overview: " << e.what() << std::endl;
          response = webError(http::status::internal_server_error,
                              "внутренняя ошибка сервера; подробности в журнале службы");
        }
        // Only a page answered with 200 may be cached; a kept error page would still be shown
        // after the cause is gone.
        secure(response, response.result() == http::status::ok &&
                             !toStd(shared->target()).starts_with("/api/"));
        // A body source means the CSV export: the head goes out with it and the pieces are made
        // later, in tasks of their own. The catches above do not cover those tasks, so csvExport
        // handles its own errors.
        if (body) return reply.stream(std::move(response), std::move(body));
        reply(std::move(response));
      });
}

bool WebService::authorized(const Request& request) {
  // Only the API touches a session; a page load leaves its idle time as it was.
  if (!toStd(request.target()).starts_with("/api/")) return false;
  const std::string cookie = cookieValue(toStd(request[http::field::cookie]), kCookie);
  // Uses touch and not the touchOrRecall of answer, which may ask the shared sessions and so
  // belongs off the I/O threads.
  return !cookie.empty() && sessions_.touch(cookie).has_value();
}

// Pages need no session. For the API the session comes first, then the CSRF token of a POST, and
// only then the handler, so api can count on a known login. A HEAD request takes the way of a GET.
WebService::Answer WebService::answer(const Request& request, const std::string& peer) {
  const std::string_view target = toStd(request.target());
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  if (!path.starts_with("/api/")) {
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      throw WebError(http::status::method_not_allowed, "страницы открываются только GET");
    }
    const auto* asset = findWebAsset(path == "/index.html" ? "/" : path);
    if (!asset) throw WebError(http::status::not_found, "нет такой страницы");
    Response response{http::status::ok, 11};
    response.set(http::field::content_type, std::string(asset->contentType));
    response.body() = std::string(asset->body);
    return response;
  }
  const std::string cookie = cookieValue(toStd(request[http::field::cookie]), kCookie);
  // Off the I/O threads: a session another server made may be asked of the shared ones.
  const auto session = cookie.empty() ? std::nullopt : sessions_.touchOrRecall(cookie);
  if (!session) throw WebError(http::status::unauthorized, "нужен вход");
  if (request.method() == http::verb::post) {
    // The token lives in the page, never in a cookie: another site's form cannot send it.
    if (!sameToken(toStd(request["X-CSRF-Token"]), session->csrf)) {
      throw WebError(http::status::forbidden, "нет или неверный токен CSRF; обновите страницу");
    }
  } else if (request.method() != http::verb::get && request.method() != http::verb::head) {
    throw WebError(http::status::method_not_allowed, "только GET и POST");
  }
  return api(request, *session, cookie, peer);
}

// Login CSRF: another site's page could post its own login and password here, and the
// browser would then work in the attacker's session. The form must echo a token that is also
// in a SameSite=Strict cookie; another site can neither read the token nor send the cookie.
Response WebService::loginToken() const {
  // The page gets the token in the JSON and sends it back as X-CSRF-Token; login compares that
  // with the cookie, so nothing is remembered here between the two requests. A later GET replaces
  // the cookie, and a form still holding the earlier token then no longer matches.
  const std::string token = randomToken();
  auto response = json(http::status::ok, {{"token", token}});
  response.set(http::field::set_cookie,
               std::string(kLoginCookie) + "=" + token +
                   "; Path=/api/login; Max-Age=" + std::to_string(kLoginTokenSeconds) +
                   "; HttpOnly; SameSite=Strict" + (secureCookie_ ? "; Secure" : ""));
  secure(response, false);
  return response;
}

// The checks go from cheap to costly: audit place, login token, form of the login, password
// length, limiter, and last the queued password check. The first that fails answers and ends the
// login. Once the limiter has admitted a login, one that ends without being checked must be given
// back with dropped, as drop, displaced and the failed submit do.
void WebService::login(const Request& request, const tcp::endpoint& peer, Reply reply,
                       Waiting waiting) {
  auto fields = formFields(request.body());
  const std::string login = fields["login"];
  const std::string password = fields["password"];
  auto entry = std::make_shared<AuditEntry>();
  entry->peer = peer.address().to_string() + ":" + std::to_string(peer.port());
  entry->method = "web.login";
  entry->login = shownText(login, 64);
  // The steady clock does not jump when the system time is set. The duration measured from here
  // includes the wait in the verifier's queue.
  const auto start = std::chrono::steady_clock::now();
  const std::string address = peer.address().to_string();
  // Captures copies and shared pointers, since the verifier's job can call it after login has
  // returned. It moves the entry out and sends the reply, so a login may call it only once.
  auto refuse = [this, entry, start, reply, address](const std::string& outcome,
                                                     http::status status, const std::string& text,
                                                     LoginLog log) {
    entry->outcome = outcome;
    entry->durationMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (log == LoginLog::Checked) {
      parts_.audit.commit(std::move(*entry));
    } else {
      // An Unreserved login has no place to give back; a release here would give back one that was
      // never taken.
      if (log == LoginLog::Early) parts_.audit.release();
      parts_.audit.writeLimited(address, std::move(*entry));
    }
    auto response = webError(status, text);
    secure(response, false);
    reply(std::move(response));
  };
  // Reserved before anything is checked, so that a login whose password gets checked already has
  // its place in the log.
  if (!parts_.audit.reserve())
    return refuse("busy", http::status::service_unavailable, kBusy, LoginLog::Unreserved);
  if (!sameToken(toStd(request["X-CSRF-Token"]),
                 cookieValue(toStd(request[http::field::cookie]), kLoginCookie))) {
    entry->error = "login token missing or wrong";
    return refuse("refused", http::status::forbidden, kNoLoginToken, LoginLog::Early);
  }
  try {
    checkLogin(login);
  } catch (const std::invalid_argument&) {
    return refuse("refused", http::status::unauthorized, kRefused, LoginLog::Early);
  }
  // Stands before the limiter, so an overlong password never reaches its count, and the client is
  // told the same as for a wrong one.
  if (password.size() > kMaxPasswordBytes) {
    return refuse("refused", http::status::unauthorized, kRefused, LoginLog::Early);
  }
  // The log tells "locked" from "refused" where the client's answer does not; throttling is told
  // openly with a 429.
  if (const auto admission = parts_.limiter.admit(login, address, AuthLimiter::Clock::now());
      !admission) {
    return admission.refusal == AuthLimiter::Admission::Refusal::Locked
               ? refuse("locked", http::status::unauthorized, kRefused, LoginLog::Early)
               : refuse("throttled", http::status::too_many_requests, kBusy, LoginLog::Early);
  }
  // The job has three callbacks, and each settles the audit place itself: check commits it, drop
  // gives it back without a reply, displaced gives it back and answers busy.
  AuthVerifier::Job job;
  job.waiting = std::move(waiting);
  job.check = [this, login, password, address, refuse, entry, start, reply] {
    try {
      // The other servers' refusals count too: asked here, off the I/O threads.
      if (const auto shared = parts_.limiter.confirm(login, address); !shared) {
        return shared.refusal == AuthLimiter::Admission::Refusal::Locked
                   ? refuse("locked", http::status::unauthorized, kRefused, LoginLog::Checked)
                   : refuse("throttled", http::status::too_many_requests, kBusy, LoginLog::Checked);
      }
      const bool right = parts_.users.verify(login, password);
      // The limiter is told the result either way, and its return value, not right itself, decides
      // whether the login goes on.
      if (!parts_.limiter.checked(login, address, right, AuthLimiter::Clock::now())) {
        return refuse("refused", http::status::unauthorized, kRefused, LoginLog::Checked);
      }
      const bool supervisor = parts_.users.isSupervisor(login);
      const auto id = sessions_.create(login, supervisor, false);
      // Without an id there is no session to hand out, so even a right password ends as busy here,
      // logged as a checked login.
      if (!id) return refuse("busy", http::status::service_unavailable, kBusy, LoginLog::Checked);
      const auto session = sessions_.touch(*id);
      entry->session = sessionFingerprint(*id);
      auto response = std::make_shared<Response>(json(http::status::ok, sessionJson(*session)));
      // Path=/ sends the cookie with every request to this server, and HttpOnly hides it from
      // scripts. With no Max-Age it lasts as long as the browser session. The page gets its csrf
      // value from the JSON body instead.
      std::string cookie = std::string(kCookie) + "=" + *id + "; Path=/; HttpOnly; SameSite=Strict";
      if (secureCookie_) cookie += "; Secure";
      response->set(http::field::set_cookie, cookie);
      secure(*response, false);
      entry->outcome = "authorized";
      // Answered once the other servers know the session; this thread checks the next
      // password meanwhile.
      sessions_.settled(*id, [this, entry, start, reply, response] {
        entry->durationMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        parts_.audit.commit(std::move(*entry));
        reply(std::move(*response));
      });
    } catch (const std::exception& e) {
      entry->error = e.what();
      refuse("error", http::status::internal_server_error, e.what(), LoginLog::Checked);
    }
  };
  // Sends no reply, unlike displaced. The admission goes back to the limiter, and the entry is
  // logged within the address's budget like other unchecked logins.
  job.drop = [this, login, address, entry] {
    parts_.limiter.dropped(login, address);
    entry->outcome = "gone";  // never checked
    parts_.audit.release();
    parts_.audit.writeLimited(address, std::move(*entry));
  };
  job.displaced = [this, login, address, refuse] {
    parts_.limiter.dropped(login, address);
    refuse("busy", http::status::service_unavailable, kBusy, LoginLog::Early);
  };
  // A refused submit needs the same steps as displaced: the admission goes back to the limiter,
  // and refuse gives back the audit place and answers.
  if (!parts_.verifier.submit(address, job)) {
    parts_.limiter.dropped(login, address);
    refuse("busy", http::status::service_unavailable, kBusy, LoginLog::Early);
  }
}

// A login that is no supervisor's sees the controller of exactly the same name, or nothing. Its
// list therefore has one name at most, and change and journalFilter rely on that when they take
// front().
std::vector<std::string> WebService::visible(const WebSession& session) const {
  const auto& all = parts_.poller.controllers();
  if (session.supervisor) return all;
  if (std::find(all.begin(), all.end(), session.login) != all.end()) return {session.login};
  return {};
}

// Sent after a login and again for /api/session, so a reloaded page gets its csrf value back
// without a new login. "history" is false when the server runs without a store.
nlohmann::json WebService::sessionJson(const WebSession& session) const {
  return {{"login", session.login},
          {"supervisor", session.supervisor},
          {"csrf", session.csrf},
          {"history", parts_.store != nullptr},
          {"controllers", visible(session)}};
}

// Builds a tile for each visible controller from the poller's status, the journal's open entries
// and, for controllers polled elsewhere, the latest stored reading. The store is asked before the
// loop, once for the entries and once for the readings, not once per tile.
nlohmann::json WebService::tiles(const WebSession& session) const {
  const auto status = parts_.poller.status();
  parts_.poller.wanted();
  // The journal's open entries say since when and whether acknowledged; per controller and kind.
  std::map<std::string, std::map<int, history::JournalEntry>> open;
  if (parts_.store) {
    try {
      for (auto& entry : parts_.store->openEntries()) {
        const int kind = entry.kind;
        // A later entry of the same controller and kind replaces the earlier one, so a tile has
        // one entry per kind.
        open[entry.controller].insert_or_assign(kind, std::move(entry));
      }
    } catch (const history::DatabaseError&) {
      // The database is away (the store says so on stderr, the journal page with a 503): the
      // tiles go on from the poller's own readings, without since-when and acknowledgements.
    }
  }
  // Controllers another server polls: their state is what it wrote last.
  std::map<std::string, history::LatestState> owners;
  const auto shown = visible(session);
  std::vector<std::string> foreign;
  for (const auto& name : shown) {
    const auto it = status.find(name);
    // Picks the controllers the poller lists but does not read itself; a name without a status is
    // not asked of the store.
    if (it != status.end() && !it->second.ownReads) foreign.push_back(name);
  }
  if (parts_.store && !foreign.empty()) {
    try {
      for (auto& state : parts_.store->latest(foreign)) {
        // A copy, since the key and the state that contains it are handed over in the same call.
        auto name = state.reading.controller;
        owners.insert_or_assign(std::move(name), std::move(state));
      }
    } catch (const history::DatabaseError&) {
      // The database is away: those tiles say nothing until it is back.
    }
  }
  const auto now = std::chrono::system_clock::now();
  const history::Time nowMs = std::chrono::floor<std::chrono::milliseconds>(now);
  auto out = nlohmann::json::array();
  for (const auto& name : shown) {
    const auto it = status.find(name);
    ControllerStatus s = it == status.end() ? ControllerStatus{} : it->second;
    // operator[] makes an empty map for a controller without open entries, so the lookups below
    // need no special case.
    const auto& entries = open[name];
    if (!s.ownReads) {
      const auto owner = owners.find(name);
      // An open "unreachable" entry is how this server learns that the other one found the
      // controller silent. With neither that entry nor a stored reading the tile stays unpolled.
      s = ownerState(owner == owners.end() ? nullptr : &owner->second,
                     entries.contains(history::kUnreachableKind));
    }
    // The journal's part of an alarm: its entry, when it has been written.
    const auto described = [&](int kind) {
      // The nulls stand for an alarm that is in the reading but not yet in the journal: the tile
      // can show it, but without an id it cannot be acknowledged.
      nlohmann::json alarm = {{"kind", kind},
                              {"text", history::journalText(kind)},
                              {"priority", history::journalPriority(kind)},
                              {"id", nullptr},
                              {"since", nullptr},
                              {"acknowledged", nullptr},
                              {"acknowledgedBy", nullptr}};
      alarm["shelvedUntil"] = nullptr;
      if (const auto e = entries.find(kind); e != entries.end()) {
        alarm["id"] = e->second.id;
        alarm["since"] = millis(e->second.raised);
        alarm["acknowledged"] = optionalTime(e->second.acknowledged);
        if (e->second.acknowledged) alarm["acknowledgedBy"] = e->second.acknowledgedBy;
        if (e->second.shelvedAt(nowMs)) {
          alarm["shelvedUntil"] = millis(*e->second.shelvedUntil);
          alarm["shelvedBy"] = e->second.shelvedBy;
          alarm["shelveReason"] = e->second.shelveReason;
        }
      }
      return alarm;
    };
    const bool lost = s.polled && !s.reachable;
    // While the controller does not answer, its alarms are those last known: the last reading's,
    // and those the journal still holds open (also from before a restart of the server).
    std::set<int> kinds;
    // Kinds are gathered in a set, so an alarm found both in the last reading and in the journal
    // is listed once, in order of kind.
    if (s.live) {
      for (const int kind : controller::messageKinds(s.live->alarmWord)) kinds.insert(kind);
    }
    if (lost || !s.polled) {
      for (const auto& [kind, entry] : entries) {
        // The range check comes first, so the shift is made only for alarm kinds; the mask then
        // drops those without a message. The server's own two kinds are shown through event below.
        if (kind >= controller::kFirstAlarmKind && kind <= controller::kLastAlarmKind &&
            ((controller::kMessageKinds >> kind) & 1u) != 0) {
          kinds.insert(kind);
        }
      }
    }
    // A shelved alarm is shown apart and counted nowhere until its shelf runs out.
    auto alarms = nlohmann::json::array();
    auto shelved = nlohmann::json::array();
    int unacknowledged = 0;
    // Take three kinds, one shelved, one acknowledged and one neither, and an open, unacknowledged
    // "unreachable" entry. alarms gets two, shelved one, and unacknowledged is 1 here and 2 after
    // event. An alarm the journal has not written yet has a null "acknowledged" and counts as
    // unacknowledged too.
    for (const int kind : kinds) {
      auto alarm = described(kind);
      if (!alarm["shelvedUntil"].is_null()) {
        shelved.push_back(std::move(alarm));
        continue;
      }
      if (alarm["acknowledged"].is_null()) ++unacknowledged;
      alarms.push_back(std::move(alarm));
    }
    // Adds to unacknowledged as a side effect, so both events must be made before the tile is put
    // together.
    const auto event = [&](int kind) -> nlohmann::json {
      if (!entries.contains(kind)) return nullptr;
      auto e = described(kind);
      if (e["acknowledged"].is_null() && e["shelvedUntil"].is_null()) ++unacknowledged;
      return e;
    };
    const auto lostEntry = event(history::kUnreachableKind);
    const auto silentEntry = event(history::kClockSilentKind);
    std::optional<int> outdoor;
    // The last temperature of a silent controller would look like a current one, so it is left
    // out; its alarms stay and are marked lastKnown.
    if (s.reachable && s.live) outdoor = s.live->outdoor;
    // lastReadingAgeSeconds is reckoned with this server's clock, so a page can show the age
    // without relying on the browser's clock.
    out.push_back({{"controller", name},
                   {"polled", s.polled},
                   {"reachable", s.reachable},
                   {"alarmCount", alarms.size()},
                   {"alarms", alarms},
                   {"shelved", shelved},
                   {"lastKnown", !s.reachable && !alarms.empty()},
                   {"lost", lostEntry},
                   {"clockSilent", silentEntry},
                   {"unacknowledged", unacknowledged},
                   {"outdoor", outdoor ? nlohmann::json(*outdoor) : nlohmann::json(nullptr)},
                   {"lastClock", optionalTime(s.lastClock)},
                   {"lastReading", optionalTime(s.lastReading)},
                   {"lastReadingAgeSeconds",
                    s.lastReading ? nlohmann::json(
                                        std::chrono::duration<double>(now - *s.lastReading).count())
                                  : nlohmann::json(nullptr)}});
  }
  return out;
}

// Returns a source that makes the next piece each time it is called. total bounds the number of
// rows over all pieces, and null means no bound; offset goes unchanged to the row writer.
BodySource WebService::csvExport(history::JournalFilter filter, std::optional<std::size_t> total,
                                 std::optional<int> offset) {
  struct Export {
    history::JournalFilter filter;
    std::optional<std::size_t> left;
    std::optional<int> offset;
    bool started = false;
    bool done = false;
  };
  // Shared by the source and the tasks it posts, since each piece goes on where the last one
  // stopped. slowPool_ has one thread, so two tasks never use it at once.
  auto state = std::make_shared<Export>(Export{std::move(filter), total, offset});
  return [this, state](BodyPiece give) {
    // A page at a time, each a task of its own: other users' pages are answered in between,
    // and the export never lies in memory whole.
    net::post(*slowPool_, [this, state, give = std::move(give)] {
      // The header goes out with the first piece, so a filter that matches nothing still gives a
      // file with a header.
      std::string text = state->started ? std::string() : history::journalCsvHeader();
      state->started = true;
      // A call after the last page gets an empty text and asks nothing of the store.
      if (state->done) return give(std::move(text));
      try {
        auto& f = state->filter;
        // With pages of 500 and a total of 1200 the limits are 500, 500 and 200, while left goes
        // to 700, 200 and 0. Without a total, SIZE_MAX leaves the page size as the smaller value.
        f.limit = static_cast<int>(std::min(parts_.journalPage, state->left.value_or(SIZE_MAX)));
        const auto entries = store().journal(f);
        text += history::journalCsvRows(entries, state->offset);
        if (state->left) *state->left -= entries.size();
        // A page shorter than asked for is the last one. An empty left never equals 0, so without
        // a total only a short page ends the export: exactly 1000 entries in pages of 500 take a
        // third, empty query.
        state->done = entries.size() < static_cast<std::size_t>(f.limit) || state->left == 0u;
        // The cursor moves to the last entry written, the same pair of time and id that
        // cursorField reads. An empty page has no last entry and leaves it alone.
        if (!entries.empty())
          f.before = history::JournalCursor{entries.back().raised, entries.back().id};
      } catch (const std::exception& e) {
        std::cerr << "kaldora-dispatchd: the journal's CSV export was cut off: " << e.what()
                  << std::endl;
        // The answer was begun as a 200, so an error can no longer become a status; nullopt in
        // place of a piece tells the failure.
        return give(std::nullopt);
      }
      give(std::move(text));
    });
  };
}

namespace {

// A text field of a change's body: at most maxChars characters, none of them control characters
// (they would break a CSV cell or a log line the way a person does not expect).
std::string textField(const nlohmann::json& body, const char* key, std::size_t maxChars,
                      bool required, const std::string& what) {
  // contains comes first because operator[] on a const json must not be asked for an absent key. A
  // null counts as absent.
  if (!body.contains(key) || body[key].is_null()) {
    if (required) throw WebError(http::status::bad_request, "не указано: " + what);
    return {};
  }
  if (!body[key].is_string()) throw WebError(http::status::bad_request, what + ": нужен текст");
  const std::string text = body[key].get<std::string>();
  std::size_t chars = 0;
  for (const unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7F) {
      throw WebError(http::status::bad_request, what + ": недопустимый символ");
    }
    // Counts UTF-8 characters, not bytes: a continuation byte has the form 10xxxxxx and is
    // skipped, so a Cyrillic word of 6 letters in 12 bytes counts as 6.
    if ((ch & 0xC0) != 0x80) ++chars;
  }
  if (chars > maxChars) {
    throw WebError(http::status::bad_request,
                   what + ": не длиннее " + std::to_string(maxChars) + " символов");
  }
  // Blanks alone do not fill a required field, nor does an empty text. What passes is returned
  // untrimmed.
  if (required && text.find_first_not_of(' ') == std::string::npos) {
    throw WebError(http::status::bad_request, "не указано: " + what);
  }
  return text;
}

}  // namespace

// Acknowledgements (one entry, or several with one comment) and shelving: each made only if
// the audit log can take it, and audited with its outcome.
WebService::Answer WebService::change(std::string_view path, const Request& request,
                                      const WebSession& session, const std::string& cookie,
                                      const std::string& peer) {
  // With exceptions switched off, a broken body parses to a discarded value, which is no object
  // and so gets the same 400.
  const auto body = nlohmann::json::parse(request.body(), nullptr, false);
  if (!body.is_object()) throw WebError(http::status::bad_request, "нужно тело JSON {...}");
  std::vector<long long> ids;
  // A single id wins when both forms are present. A list is taken for acknowledgements only, with
  // 1 to kMaxBulk ids; anything else leaves ids empty and is refused below.
  if (body.contains("id") && body["id"].is_number_integer()) {
    ids.push_back(body["id"].get<long long>());
  } else if (path == "/api/acknowledge" && body.contains("ids") && body["ids"].is_array() &&
             !body["ids"].empty() && body["ids"].size() <= kMaxBulk) {
    // One id that is no number refuses the whole request.
    const auto& all = body["ids"];
    if (std::all_of(all.begin(), all.end(),
                    [](const auto& id) { return id.is_number_integer(); })) {
      for (const auto& id : all) ids.push_back(id.get<long long>());
    }
  }
  if (ids.empty()) {
    throw WebError(http::status::bad_request,
                   path == "/api/acknowledge"
                       ? R"(нужно тело {"id": номер записи} или {"ids": [номера, не больше 500]})"
                       : R"(нужно тело {"id": номер записи, ...})");
  }
  const auto seen = visible(session);
  // Null puts no bound on a supervisor. For others the name goes to acknowledge with each id, so
  // the store can hold the entry against it. Shelving passes none, because only a supervisor gets
  // that far.
  const auto controller = session.supervisor
                              ? std::nullopt
                              : std::optional<std::string>(seen.empty() ? "" : seen.front());
  std::string comment;
  std::string reason;
  int minutes = 0;
  if (path == "/api/acknowledge") {
    comment = textField(body, "comment", kMaxComment, false, "комментарий");
  } else {
    if (!session.supervisor) {
      throw WebError(http::status::forbidden, "откладывать аварии может только руководитель");
    }
    if (path == "/api/shelve") {
      reason = textField(body, "reason", kMaxComment, true, "причина");
      // The range is checked as a long long before the value becomes an int, so 5000000000 is
      // refused here instead of being cut down to some other number.
      if (!body.contains("minutes") || !body["minutes"].is_number_integer() ||
          body["minutes"].get<long long>() < 1 ||
          body["minutes"].get<long long>() > kMaxShelfMinutes) {
        throw WebError(http::status::bad_request,
                       "minutes: от 1 до " + std::to_string(kMaxShelfMinutes) + " минут");
      }
      minutes = body["minutes"].get<int>();
    }
  }
  // Taken before the audit place: store throws when there is no history, and a throw between
  // reserve and commit would leave the place taken.
  auto& history = store();
  // A change that cannot be audited is not made.
  if (!parts_.audit.reserve()) {
    throw WebError(http::status::service_unavailable,
                   "журнал аудита сейчас не может записать изменение; повторите позже");
  }
  AuditEntry entry;
  entry.peer = peer;
  entry.session = sessionFingerprint(cookie);
  entry.login = session.login;
  entry.method = path == "/api/acknowledge" ? "web.acknowledge"
                 : path == "/api/shelve"    ? "web.shelve"
                                            : "web.unshelve";
  for (const long long id : ids)
    entry.request += (entry.request.empty() ? "" : ",") + std::to_string(id);
  if (!comment.empty()) entry.body = comment;
  if (!reason.empty()) entry.body = std::to_string(minutes) + " min: " + reason;
  std::vector<long long> done;
  std::vector<long long> refused;
  std::optional<history::Time> until;
  try {
    // Each id is tried by itself, so one that is refused does not stop those after it.
    for (const long long id : ids) {
      bool made = false;
      if (path == "/api/acknowledge") {
        made = history.acknowledge(id, session.login, controller, comment);
      } else if (path == "/api/shelve") {
        // Shelving takes a single id, so until is the time handed to the store for it and also the
        // one answered below.
        until = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
                std::chrono::minutes(minutes);
        made = history.shelve(id, *until, session.login, reason);
      } else {
        made = history.unshelve(id);
      }
      (made ? done : refused).push_back(id);
    }
    // Of three ids, two made give "partly", none made "refused", and all three "ok".
    entry.outcome = refused.empty() ? "ok" : done.empty() ? "refused" : "partly";
  } catch (const std::exception& e) {
    entry.outcome = "error";
    entry.error = e.what();
    // Committed before the exception goes on to handle, which knows nothing of the entry; the
    // reserved place is thus used on this way out too.
    parts_.audit.commit(std::move(entry));
    throw;
  }
  parts_.audit.commit(std::move(entry));
  // A list gets this 404 only when none of its ids was made; one made in part answers 200 with
  // both lists.
  if (done.empty()) {
    throw WebError(http::status::not_found,
                   path == "/api/acknowledge"
                       ? "нет такой неквитированной записи журнала среди видимых вам"
                   : path == "/api/shelve" ? "нет такой активной аварии в журнале"
                                           : "эта авария не отложена");
  }
  if (path == "/api/acknowledge") {
    if (body.contains("id")) return json(http::status::ok, {{"acknowledged", true}});
    return json(http::status::ok, {{"acknowledged", done}, {"refused", refused}});
  }
  if (path == "/api/shelve") return json(http::status::ok, {{"shelvedUntil", millis(*until)}});
  return json(http::status::ok, {{"unshelved", true}});
}

// Throws instead of returning null, so a handler can call a query on the result directly. tiles
// looks at parts_.store itself, because it can go on without a history.
history::HistoryStore& WebService::store() const {
  if (!parts_.store) {
    throw WebError(http::status::service_unavailable,
                   "история выключена на сервере (--history-db none)");
  }
  return *parts_.store;
}

WebService::Answer WebService::api(const Request& request, const WebSession& session,
                                   const std::string& cookie, const std::string& peer) {
  const std::string_view target = toStd(request.target());
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const auto query =
      formFields(question == std::string_view::npos ? "" : target.substr(question + 1));
  const bool post = request.method() == http::verb::post;
  const auto seen = visible(session);
  // The controller a request names, which this login must see.
  const auto controllerField = [&](bool required) -> std::optional<std::string> {
    const auto it = query.find("controller");
    if (it == query.end() || it->second.empty()) {
      if (required) throw WebError(http::status::bad_request, "не указан контроллер");
      return std::nullopt;
    }
    // seen comes from the poller's own list, so a name that does not exist and one hidden from
    // this login get the same 403.
    if (std::find(seen.begin(), seen.end(), it->second) == seen.end()) {
      throw WebError(http::status::forbidden,
                     "контроллер " + quotedText(it->second) + " вам не виден");
    }
    return it->second;
  };
  const auto journalFilter = [&] {
    history::JournalFilter filter;
    filter.controller = controllerField(false);
    // Without this step a login that names no controller would get a filter bound to none, as a
    // supervisor does.
    if (!filter.controller && !session.supervisor) {
      if (seen.empty()) throw WebError(http::status::forbidden, "вам не виден ни один контроллер");
      filter.controller = seen.front();
    }
    filter.state = stateField(query);
    filter.from = timeField(query, "from");
    filter.to = timeField(query, "to");
    if (const auto it = query.find("limit"); it != query.end()) {
      int limit = 0;
      const auto [end, ec] =
          std::from_chars(it->second.data(), it->second.data() + it->second.size(), limit);
      if (ec != std::errc() || limit < 1) {
        throw WebError(http::status::bad_request, "параметр limit: целое число больше нуля");
      }
      filter.limit = limit;
    }
    filter.before = cursorField(query);
    // The priority is translated into the kinds that have it. An unknown word matches none and
    // must be refused, because an empty kinds list is also what a request without a priority has.
    if (const auto it = query.find("priority"); it != query.end() && !it->second.empty()) {
      for (const int kind : journalKinds()) {
        if (history::journalPriority(kind) == it->second) filter.kinds.push_back(kind);
      }
      if (filter.kinds.empty()) {
        throw WebError(http::status::bad_request, "параметр priority: critical, high или low");
      }
    }
    return filter;
  };

  if (path == "/api/session" && !post) return json(http::status::ok, sessionJson(session));
  if (path == "/api/logout" && post) {
    // Ends the session on the server; Max-Age=0 then makes the browser forget the cookie. The Path
    // must be the one set at login, since a browser tells cookies apart by name and path.
    sessions_.end(cookie);
    auto response = json(http::status::ok, {{"loggedOut", true}});
    response.set(http::field::set_cookie, std::string(kCookie) +
                                              "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                              (secureCookie_ ? "; Secure" : ""));
    return response;
  }
  if (path == "/api/tiles" && !post) return json(http::status::ok, tiles(session));
  if (path == "/api/journal" && !post) {
    auto filter = journalFilter();
    // One page at most: a page is built in memory, and the pages of other users wait for it.
    const auto page = static_cast<int>(parts_.journalPage);
    // With a page of 500, limit=2000 gives 500 entries, limit=20 gives 20, and no limit gives 500.
    filter.limit = query.contains("limit") ? std::min(filter.limit, page) : page;
    auto out = nlohmann::json::array();
    for (const auto& entry : store().journal(filter)) out.push_back(entryJson(entry));
    return json(http::status::ok, out);
  }
  if (path == "/api/journal.csv" && !post) {
    auto filter = journalFilter();
    store();  // no history: refused before the answer starts
    Response head{http::status::ok, 11};
    head.set(http::field::content_type, "text/csv; charset=UTF-8");
    head.set(http::field::content_disposition, "attachment; filename=\"journal.csv\"");
    // The query is asked, not filter.limit, which cannot tell a limit the client gave from a
    // default. Here the limit is the total of the export and is not cut to a page; without one the
    // export runs until the entries end.
    const bool limited = query.contains("limit");
    std::optional<int> offset;
    if (const auto it = query.find("tzOffset"); it != query.end() && !it->second.empty()) {
      int minutes = 0;
      const auto [end, ec] =
          std::from_chars(it->second.data(), it->second.data() + it->second.size(), minutes);
      // 840 minutes are 14 hours, to either side. A request without tzOffset hands a null offset
      // to the row writer.
      if (ec != std::errc() || end != it->second.data() + it->second.size() || minutes < -14 * 60 ||
          minutes > 14 * 60) {
        throw WebError(http::status::bad_request,
                       "параметр tzOffset: смещение от UTC в минутах, от -840 до 840");
      }
      offset = minutes;
    }
    return Answer(
        std::move(head),
        csvExport(filter, limited ? std::optional<std::size_t>(filter.limit) : std::nullopt,
                  offset));
  }
  if (path == "/api/journal/count" && !post) {
    // The filter is built as for the list and the export, so the count is bound to the controllers
    // this login sees as well.
    return json(http::status::ok, {{"total", store().journalCount(journalFilter())}});
  }
  if (path == "/api/temperatures" && !post) {
    // With required set, the lambda either throws or returns a name, so there is a value to
    // dereference.
    const std::string controller = *controllerField(true);
    const auto range = query.contains("range") ? query.at("range") : std::string("24h");
    if (range != "24h" && range != "7d") {
      throw WebError(http::status::bad_request, "параметр range: 24h или 7d");
    }
    const auto to = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    // Counted back from the moment of the request: 7d is 168 hours, and the only other range that
    // gets here is 24h.
    const auto from = to - (range == "7d" ? std::chrono::hours(24 * 7) : std::chrono::hours(24));
    auto points = nlohmann::json::array();
    for (const auto& point : store().temperatures(controller, from, to, 500)) {
      points.push_back(
          {{"time", millis(point.time)},
           {"outdoor", point.outdoor ? nlohmann::json(*point.outdoor) : nlohmann::json(nullptr)},
           {"flow", optionals(point.flow)}});
    }
    return json(http::status::ok, {{"controller", controller},
                                   {"from", millis(from)},
                                   {"to", millis(to)},
                                   {"points", points}});
  }
  if ((path == "/api/acknowledge" || path == "/api/shelve" || path == "/api/unshelve") && post) {
    return change(path, request, session, cookie, peer);
  }
  // A known path with the wrong method ends here too: a GET of /api/logout gets this 404, not a
  // 405.
  throw WebError(http::status::not_found, "нет такого запроса API");
}

}  // namespace server
