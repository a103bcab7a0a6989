/*
 * Carries request flags between servers that share a PostgreSQL database, by NOTIFY and LISTEN. A
 * flag raised or seen here becomes one JSON payload in a bounded queue, which the sender thread
 * takes whole and sends on its own connection. The listener thread keeps a second, non-blocking
 * libpq connection, reopens it with growing pauses, and hands valid notices from other servers to
 * the sink. The mutex guards the queue and the stop mark; an eventfd wakes the listener out of
 * poll, so stop() reaches both threads. Delivery is best effort: overflow, a failed send and the
 * stop all drop flags.
 */
#include "cluster/PgFlagFanout.h"

#include "auth/SessionShare.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace cluster {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// NOTIFY takes payloads below 8000 bytes.
constexpr std::size_t kMaxPayload = 7999;
// Notifications waiting to be sent beyond this drop the oldest: a backlog of flags is stale.
constexpr std::size_t kMaxQueued = 4096;
// The listener's pauses between attempts while the database is away.
constexpr auto kFirstRetry = 250ms;
// The pause doubles up to this: 250, 500, 1000, 2000, 4000, then 5000 ms from there on.
constexpr auto kLastRetry = 5s;
// A sender that failed tries again this much later.
constexpr auto kSendRetry = 1s;
// One deadline covers the connect and the LISTEN together, not each step.
constexpr auto kConnectTimeout = 10s;

// Capitals are refused: sodium_bin2hex writes lower case, and ids are compared as text.
bool isHex(std::string_view text, std::size_t size) {
  return text.size() == size && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Eight random bytes give the 16 hex digits that parseFlagNotice demands of "from". The id is
// drawn anew for each PgFlagFanout, so a restarted server does not keep its old one.
std::string serverId() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  unsigned char id[8];
  randombytes_buf(id, sizeof id);
  char hex[2 * sizeof id + 1];
  sodium_bin2hex(hex, sizeof hex, id, sizeof id);
  return hex;
}

// libpq's text on one line, for the log.
std::string errorOf(const PGconn* conn) {
  // Runs of blanks become one space and leading ones vanish, so at most one is left to cut at the
  // end: "a\n\tb\n" gives "a b".
  std::string text;
  for (const char c : std::string_view(conn ? PQerrorMessage(conn) : "out of memory")) {
    const bool blank = c == '\n' || c == '\t' || c == ' ';
    if (!blank) {
      text += c;
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string payloadOf(const FlagNotice& notice) {
  nlohmann::ordered_json json{{"from", notice.from}};
  if (notice.seen) {
    json["seen"] = notice.flags;
    json["session"] = notice.sessionKey;
  } else {
    json["raised"] = notice.flags;
  }
  json["login"] = notice.login;
  // A login that is not valid UTF-8 would make a strict dump throw; its bad bytes are replaced
  // instead.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Strict reader of what payloadOf writes; on a refusal why holds the reason, on success it is left
// alone. A new member in the payload must be counted here too, or servers refuse the notice.
std::optional<FlagNotice> parseFlagNotice(std::string_view payload, std::string& why) {
  // Broken JSON comes back as a discarded value, which is no object, so the next test catches it
  // as well.
  const auto json = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  FlagNotice notice;
  notice.seen = json.contains("seen");
  const char* const flagsKey = notice.seen ? "seen" : "raised";
  const std::size_t members = notice.seen ? 4 : 3;
  const auto text = [&](const char* key) -> const std::string* {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const auto from = text("from");
  const auto login = text("login");
  const auto flags = json.find(flagsKey);
  if (json.size() != members || !from || !isHex(*from, 16) || !login || login->empty() ||
      flags == json.end() || !flags->is_number_integer()) {
    why = "not the members of a raised or seen notice";
    return std::nullopt;
  }
  const auto value = flags->get<long long>();
  // Accepts 1 to 65535, so the cast to int below loses nothing. An unsigned number too big for
  // long long turns negative and is refused here too.
  if (value <= 0 || value > 0xFFFF) {
    why = "flags out of range";
    return std::nullopt;
  }
  if (notice.seen) {
    const auto key = text("session");
    if (!key || !isHex(*key, 64)) {
      why = "a session key that is not a hex SHA-256";
      return std::nullopt;
    }
    notice.sessionKey = *key;
  }
  notice.from = *from;
  notice.login = *login;
  notice.flags = static_cast<int>(value);
  return notice;
}

PgFlagFanout::PgFlagFanout(const std::string& conninfo, server::FlagSink& sink)
    : conninfo_(conninfo),
      id_(serverId()),
      sink_(sink),
      sender_(conninfo, history::PostgresConnection::Start::MayWait),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Checked before the threads start: an exception thrown while one is running would destroy a
  // joinable std::thread and end the process.
  if (wakeFd_ < 0) {
    throw std::runtime_error(std::string("cannot share the request flags: eventfd: ") +
                             std::strerror(errno));
  }
  senderThread_ = std::thread([this] { sendLoop(); });
  listenerThread_ = std::thread([this] { listenLoop(); });
}

PgFlagFanout::~PgFlagFanout() {
  // Both threads must be joined before the descriptor is closed, since the listener polls it until
  // it ends.
  stop();
  ::close(wakeFd_);
}

void PgFlagFanout::stop() {
  {
    // Set under the mutex so that the sender cannot miss it between testing its condition and
    // falling asleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  const std::uint64_t one = 1;
  // Nobody reads the eventfd, so it stays readable and every later waitFor returns Stop at once.
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
  if (senderThread_.joinable()) senderThread_.join();
  if (listenerThread_.joinable()) listenerThread_.join();
}

bool PgFlagFanout::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::string PgFlagFanout::sessionKey(const std::string& session) const {
  // The key the shared sessions' table has for it.
  return server::SessionShare::hexOf(server::SessionShare::digestOf(session));
}

void PgFlagFanout::raised(const std::string& login, int flags) {
  send({.from = id_, .seen = false, .flags = flags, .sessionKey = {}, .login = login});
}

void PgFlagFanout::seen(const std::string& sessionKey, const std::string& login, int flags) {
  send({.from = id_, .seen = true, .flags = flags, .sessionKey = sessionKey, .login = login});
}

// Only queues, so a caller does not wait for the database.
void PgFlagFanout::send(const FlagNotice& notice) {
  std::string payload = payloadOf(notice);
  if (payload.size() > kMaxPayload) {
    std::cerr << "kaldora-dispatchd: warning: the request flags of a controller with a login of "
              << notice.login.size() << " bytes are not shared with the other servers" << std::endl;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // At 4096 waiting payloads the oldest makes room for the new one, so the queue never grows
    // past the cap.
    if (queue_.size() >= kMaxQueued) queue_.pop_front();
    queue_.push_back(std::move(payload));
  }
  wake_.notify_all();
}

void PgFlagFanout::sendLoop() {
  // Connected before the first flag, which must reach the others before the session it was
  // given to reads on another server.
  try {
    sender_.execute("SELECT 1");
  } catch (const history::DatabaseError&) {
    // Away at the start: said by the first flag that cannot be sent.
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // What is still queued at the stop is dropped: the consoles go with the server.
    if (stopping_) return;
    // The batch is moved out so that the queries run without the mutex and send() can go on
    // queueing.
    auto batch = std::move(queue_);
    queue_.clear();
    lock.unlock();
    try {
      for (const auto& payload : batch) {
        sender_.query("SELECT pg_notify($1, $2)", {std::string(kChannel), payload});
      }
      lock.lock();
      if (std::exchange(sendAway_, false)) {
        std::cerr << "kaldora-dispatchd: the request flags reach the other servers again"
                  << std::endl;
      }
    } catch (const history::DatabaseError& e) {
      // The queries run unlocked, so the mutex is free to take here; the next wait needs it held.
      lock.lock();
      // Logged only when the state changes, so one outage gives one warning however many batches
      // fail.
      if (!std::exchange(sendAway_, true)) {
        std::cerr << "kaldora-dispatchd: warning: the request flags raised here do not reach the "
                     "other servers while the database is away ("
                  << e.what() << ")" << std::endl;
      }
      // What comes meanwhile is stale by the next try: dropped with the failed batch.
      wake_.wait_for(lock, kSendRetry, [this] { return stopping_; });
      queue_.clear();
    }
  }
}

// Waits for the socket, the stop or the deadline, whichever is first. A negative socket leaves
// only the stop and the deadline; time_point::max() means no deadline.
PgFlagFanout::Wait PgFlagFanout::waitFor(int socket, short events,
                                         Clock::time_point deadline) const {
  for (;;) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {socket, events, 0}};
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounded up: 0.4 ms left waits 1 ms, where rounding down would report a timeout too early.
      // A deadline already past gives 0, a single look without waiting.
      timeout = static_cast<int>(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    }
    const int ready = ::poll(fds, socket >= 0 ? 2 : 1, timeout);
    // The timeout is worked out again from the deadline, so signals do not lengthen the wait.
    if (ready < 0 && errno == EINTR) continue;
    // The stop wins when the socket is ready too.
    if (fds[0].revents) return Wait::Stop;
    return ready > 0 ? Wait::Ready : Wait::Timeout;
  }
}

void PgFlagFanout::listenLoop() {
  auto pause = std::chrono::milliseconds(kFirstRetry);
  while (!stopping()) {
    if (PGconn* conn = openListener()) {
      // Only a connection whose LISTEN was confirmed resets the pause.
      pause = kFirstRetry;
      listenOn(conn);
      PQfinish(conn);
    }
    // On the wake descriptor alone.
    if (waitFor(-1, 0, Clock::now() + pause) == Wait::Stop) return;
    pause = std::min<std::chrono::milliseconds>(2 * pause, kLastRetry);
  }
}

void PgFlagFanout::listenerAway(const std::string& why) {
  listening_ = false;
  // During a stop nothing is logged, as a broken connection no longer matters then.
  if (stopping() || std::exchange(listenAway_, true)) return;
  std::cerr << "kaldora-dispatchd: warning: the request flags raised on the other servers do not "
               "reach this one while the database is away ("
            << why << ")" << std::endl;
}

// Returns a connection that is already listening, which the caller must finish, or null. Each wait
// goes through waitFor, so a stop can interrupt even a connect that hangs.
PGconn* PgFlagFanout::openListener() {
  // As the history's connections: bounded connect and silence; the text's own settings win.
  const auto params = history::PostgresConnection::connectParams(conninfo_);
  PGconn* conn = PQconnectStartParams(params.keys.data(), params.values.data(), 1);
  // An empty reason gives up without a log line. The reason is copied out of the connection before
  // PQfinish frees it.
  const auto give_up = [&](const std::string& why) -> PGconn* {
    if (!why.empty()) listenerAway(why);
    PQfinish(conn);
    return nullptr;
  };
  if (!conn || PQstatus(conn) == CONNECTION_BAD) return give_up(errorOf(conn));
  const auto deadline = Clock::now() + kConnectTimeout;
  // libpq wants the first wait to be for writing, as if PQconnectPoll had asked for it.
  for (auto status = PGRES_POLLING_WRITING; status != PGRES_POLLING_OK;) {
    if (status == PGRES_POLLING_FAILED) return give_up(errorOf(conn));
    // The socket is asked for on each turn because libpq may change it while connecting, for
    // instance when it tries the next host.
    const auto waited =
        waitFor(PQsocket(conn), status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
    if (waited == Wait::Stop) return give_up({});
    if (waited == Wait::Timeout) return give_up("no answer to the connect");
    status = PQconnectPoll(conn);
  }
  // The channel name is ours and fixed: no client text reaches this statement.
  if (PQsetnonblocking(conn, 1) != 0 ||
      !PQsendQuery(conn, (std::string("LISTEN ") + kChannel).c_str())) {
    return give_up(errorOf(conn));
  }
  for (;;) {
    const int flushed = PQflush(conn);
    if (flushed < 0) return give_up(errorOf(conn));
    if (flushed == 0) break;
    if (waitFor(PQsocket(conn), POLLOUT, deadline) != Wait::Ready) return give_up({});
  }
  bool listened = false;
  for (;;) {
    if (!PQconsumeInput(conn)) return give_up(errorOf(conn));
    if (PQisBusy(conn)) {
      const auto waited = waitFor(PQsocket(conn), POLLIN, deadline);
      if (waited == Wait::Stop) return give_up({});
      if (waited == Wait::Timeout) return give_up("no answer to LISTEN");
      continue;
    }
    // Results are fetched until null, which is when libpq counts the command as finished.
    PGresult* result = PQgetResult(conn);
    if (!result) break;
    listened = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
  }
  if (!listened) return give_up(errorOf(conn));
  return conn;
}

void PgFlagFanout::listenOn(PGconn* conn) {
  listening_ = true;
  if (std::exchange(listenAway_, false)) {
    std::cerr << "kaldora-dispatchd: the request flags of the other servers reach this one again"
              << std::endl;
  }
  while (PQsocket(conn) >= 0) {
    // No deadline: silence is normal while nobody raises a flag.
    if (waitFor(PQsocket(conn), POLLIN, Clock::time_point::max()) == Wait::Stop) break;
    if (!PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK) {
      listenerAway(errorOf(conn));
      break;
    }
    // One read can bring several notices, and poll does not report again for bytes libpq has
    // already taken in, so all are drained here.
    while (PGnotify* notify = PQnotifies(conn)) {
      deliver(notify->extra);
      PQfreemem(notify);
    }
  }
  listening_ = false;
}

// Runs on the listener thread, and so do the sink's calls. A payload that cannot be read is logged
// and skipped, and listening goes on.
void PgFlagFanout::deliver(const char* payload) {
  std::string why;
  const auto notice = parseFlagNotice(payload, why);
  if (!notice) {
    std::cerr << "kaldora-dispatchd: warning: ignored a notification on " << kChannel << " (" << why
              << ")" << std::endl;
    return;
  }
  // PostgreSQL also notifies the server that sent the notice, as its listener is on the same
  // channel; without this its own flags would come back as another server's.
  if (notice->from == id_) return;
  if (notice->seen) {
    sink_.seenElsewhere(notice->sessionKey, notice->login, notice->flags);
  } else {
    sink_.raisedElsewhere(notice->login, notice->flags);
  }
}

}  // namespace cluster
