#include "server/DispatchServer.h"

#include "audit/AuditLog.h"
#include "auth/AuthLimiter.h"
#include "auth/AuthVerifier.h"
#include "auth/SessionStore.h"
#include "cluster/PgControllerLocks.h"
#include "cluster/PgFlagFanout.h"
#include "cluster/PgLoginLedger.h"
#include "cluster/PgSessionShare.h"
#include "history/HistoryStore.h"
#include "history/Recorder.h"
#include "http/HttpListener.h"
#include "http/PathRouter.h"
#include "http/TlsContext.h"
#include "http/WebGuard.h"
#include "lwm2m/RestGateway.h"
#include "methods/DispatchService.h"
#include "poller/HistoryPoller.h"
#include "sim/Simulator.h"
#include "simserve/SimControlService.h"
#include "simserve/SimGateway.h"
#include "simserve/SimRestService.h"
#include "webapi/WebService.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace server {

// Everything that lives while the server runs, in construction order; destroyed in reverse,
// so the I/O objects go before the services they call.
struct DispatchServer::Parts {
  explicit Parts(UserStore loaded) : users(std::move(loaded)) {}
  // The fanout calls into the gateway and the gateway's thread into the fanout: whichever goes
  // first would be called after it went: both stop before either goes (stop did it already,
  // unless the start failed).
  ~Parts() {
    if (flagFanout) {
      flagFanout->stop();
      gateway->stop();
    }
  }

  UserStore users;
  std::unique_ptr<sim::Simulator> simulator;
  std::shared_ptr<ControllerGateway> gateway;
  lwm2m::RestGateway* lwm2mGateway = nullptr;  // the gateway, when made here for --controllers
  std::unique_ptr<AuditLog> audit;
  // Several servers on one PostgreSQL share the logged-in sessions and the login refusals'
  // counts there; null with SQLite or without a history, where one server is all.
  std::unique_ptr<cluster::PgSessionShare> sessionShare;
  std::unique_ptr<cluster::PgLoginLedger> loginLedger;
  // ... and which of them polls which controller: each controller is polled by one.
  std::unique_ptr<cluster::PgControllerLocks> controllerLocks;
  // ... and, when they reach the controllers through one LwM2M server, the request flags that
  // server gives to whichever of them read first.
  std::unique_ptr<cluster::PgFlagFanout> flagFanout;
  std::unique_ptr<SessionStore> sessions;
  std::unique_ptr<AuthLimiter> limiter;
  std::unique_ptr<AuthVerifier> verifier;
  std::unique_ptr<history::HistoryStore> history;
  std::unique_ptr<history::Recorder> recorder;
  std::unique_ptr<HistoryPoller> poller;
  std::unique_ptr<DispatchService> service;
  std::unique_ptr<WebService> web;
  std::unique_ptr<WebGuard> webGuard;
  std::unique_ptr<PathRouter> router;
  std::unique_ptr<SimControlService> control;
  std::unique_ptr<SimRestService> rest;
  std::unique_ptr<net::io_context> ioc;
  std::shared_ptr<HttpListener> listener;
  std::shared_ptr<HttpListener> controlListener;
  std::shared_ptr<HttpListener> restListener;
  std::unique_ptr<net::steady_timer> sweepTimer;
};

namespace {

tcp::resolver::results_type resolve(net::io_context& ioc, const HostPort& address) {
  beast::error_code ec;
  auto results = tcp::resolver(ioc).resolve(address.host, std::to_string(address.port),
                                            tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    throw std::runtime_error("cannot resolve " + toString(address) + ": " + ec.message());
  }
  return results;
}

bool isLoopback(net::io_context& ioc, const HostPort& address) {
  const auto results = resolve(ioc, address);
  return std::all_of(results.begin(), results.end(),
                     [](const auto& entry) { return entry.endpoint().address().is_loopback(); });
}

void checkLoopback(net::io_context& ioc, const HostPort& address, const char* what) {
  if (!isLoopback(ioc, address)) {
    throw std::runtime_error(std::string(what) + " listens on loopback only; " + toString(address) +
                             " is not a loopback address");
  }
}

// The controllers through an LwM2M server; whether it answers is said on stderr, and the
// server starts either way.
std::shared_ptr<lwm2m::RestGateway> restGateway(const DispatchConfig& config,
                                                std::vector<std::string> controllers) {
  lwm2m::GatewayOptions options;
  options.url = config.controllersUrl;
  options.tokenFile = config.controllersToken;
  options.caFile = config.controllersCa;
  options.timeout = config.controllersTimeout;
  options.fresh = config.controllersFresh;
  options.maxDepth = config.controllersMaxDepth;
  options.maxConnections = config.controllersConnections;
  options.watched = config.sessionControllers;
  auto gateway = std::make_shared<lwm2m::RestGateway>(std::move(controllers), options);
  gateway->probe([url = gateway->url()](const std::string& problem) {
    if (problem.empty()) {
      std::cerr << "kaldora-dispatchd: controllers through the LwM2M server at " << url
                << std::endl;
    } else if (problem.starts_with("it answered")) {
      std::cerr << "kaldora-dispatchd: warning: the LwM2M server at " << url
                << " does not list its endpoints (" << problem << ")" << std::endl;
    }
  });
  return gateway;
}

// TLS for the consoles' listener, or null for plain HTTP, which crosses no network unless
// the operator insists.
std::shared_ptr<net::ssl::context> consoleTls(net::io_context& ioc, const DispatchConfig& config) {
  if (config.tlsCertificate.empty() != config.tlsKey.empty()) {
    throw std::invalid_argument("--tls-cert and --tls-key go together");
  }
  if (!config.tlsCertificate.empty()) {
    return makeServerTlsContext(config.tlsCertificate, config.tlsKey);
  }
  if (isLoopback(ioc, config.listen)) return nullptr;
  if (!config.insecurePlainHttp) {
    throw std::runtime_error("refusing plain HTTP on " + toString(config.listen) +
                             ", which is not a loopback address: give --tls-cert and --tls-key "
                             "(or --insecure-plain-http to accept the risk)");
  }
  std::cerr << "kaldora-dispatchd: warning: plain HTTP on " << toString(config.listen)
            << ": passwords and session ids cross the network in clear" << std::endl;
  return nullptr;
}

void scheduleSweep(net::steady_timer& timer, SessionStore& sessions, ControllerGateway& gateway,
                   AuditLog& audit) {
  timer.expires_after(sessions.sweepPeriod());
  timer.async_wait([&timer, &sessions, &gateway, &audit](beast::error_code ec) {
    if (ec) return;
    for (const auto& id : sessions.sweep()) {
      gateway.endSession(id);
      AuditEntry entry;
      entry.session = sessionFingerprint(id);
      entry.method = "session";
      entry.outcome = "expired";
      audit.tryWrite(std::move(entry));
    }
    scheduleSweep(timer, sessions, gateway, audit);
  });
}

// "sqlite:PATH" of a file not there yet: made owner-only before SQLite makes it with the
// umask's mode; its -wal and -shm files take the database file's mode.
void createOwnerOnly(const std::string& connection) {
  constexpr std::string_view kSqlite = "sqlite:";
  if (!connection.starts_with(kSqlite)) return;
  const std::string path = connection.substr(kSqlite.size());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    throw std::runtime_error("cannot create history database " + path + ": " +
                             std::strerror(errno));
  }
}

// The history's connection text: the configured one, or a SQLite file beside the users file.
std::string historyConnection(const DispatchConfig& config) {
  if (!config.historyDb.empty()) return config.historyDb;
  return "sqlite:" + (config.usersFile.parent_path() / "history.db").string();
}

// Each connection costs a descriptor; beyond the limit accept would only fail. Keeps some
// for the users file, the audit log and the listeners.
std::size_t connectionsTheDescriptorsAllow(std::size_t wanted) {
  constexpr rlim_t kSpare = 64;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t allowed = limit.rlim_cur > 2 * kSpare ? limit.rlim_cur - kSpare : kSpare;
  if (wanted <= allowed) return wanted;
  std::cerr << "kaldora-dispatchd: the descriptor limit is " << limit.rlim_cur
            << "; serving at most " << allowed << " connections instead of " << wanted << std::endl;
  return static_cast<std::size_t>(allowed);
}

}  // namespace

DispatchServer::DispatchServer(DispatchConfig config) : config_(std::move(config)) {
  config_.limits.maxConnections = connectionsTheDescriptorsAllow(config_.limits.maxConnections);
}

DispatchServer::~DispatchServer() { stop(); }

void DispatchServer::start() {
  if (started_) throw std::logic_error("DispatchServer::start called twice");
  started_ = true;
  // A peer that closes early must cost an error code, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  initSodium();

  auto p = std::make_unique<Parts>(UserStore::load(config_.usersFile));
  if (p->users.logins().empty()) {
    std::cerr << "kaldora-dispatchd: warning: no logins in " << config_.usersFile.string()
              << "; nobody can log in. Add one with: kaldora-dispatchd user add LOGIN --users "
              << config_.usersFile.string() << std::endl;
  }
  if (config_.gateway || !config_.controllersUrl.empty()) {
    if (config_.simControl || !config_.simScenario.empty() || config_.lwm2mRest) {
      throw std::invalid_argument(
          "the simulator control, scenario and REST API need the built-in simulator, which "
          "--controllers replaces");
    }
    if (config_.gateway) {
      p->gateway = config_.gateway;
    } else {
      auto rest = restGateway(config_, p->users.controllers());
      p->lwm2mGateway = rest.get();
      p->gateway = std::move(rest);
    }
  } else {
    p->simulator = std::make_unique<sim::Simulator>(p->users.controllers(), config_.simClock);
    if (!config_.simScenario.empty()) p->simulator->applyScenarioFile(config_.simScenario);
    p->gateway = std::make_shared<SimGateway>(*p->simulator, config_.sessionControllers);
  }
  p->audit = std::make_unique<AuditLog>(
      config_.auditLog, config_.auditQueue,
      RefusalThrottle::Limits{config_.auditRefusalsPerMinute, config_.auditRefusalPeers,
                              config_.auditSummaryPeriod});
  const std::string connection = historyConnection(config_);
  if (connection != "none" && history::backendOf(connection) == "postgresql") {
    p->sessionShare = std::make_unique<cluster::PgSessionShare>(
        connection, config_.sessionExpiry,
        std::chrono::duration_cast<std::chrono::milliseconds>(WebService::kSessionIdle));
    p->loginLedger = std::make_unique<cluster::PgLoginLedger>(connection);
    p->controllerLocks = std::make_unique<cluster::PgControllerLocks>(connection);
    // The built-in simulator is each server's own: only an LwM2M server's flags are shared.
    if (p->lwm2mGateway) {
      p->flagFanout = std::make_unique<cluster::PgFlagFanout>(connection, *p->lwm2mGateway);
      p->lwm2mGateway->shareFlags(p->flagFanout.get());
    }
  }
  p->sessions = std::make_unique<SessionStore>(
      SessionStore::Limits{.anonymousIdle = config_.anonymousIdle,
                           .authorizedIdle = config_.sessionExpiry,
                           .maxSessions = config_.maxSessions,
                           .anonymousPerAddress = config_.anonymousPerAddress,
                           .anonymousPerPrefix = config_.anonymousPerPrefix},
      p->sessionShare.get());
  p->limiter = std::make_unique<AuthLimiter>(
      config_.maxAuthRefusals, config_.lockoutWindow,
      AuthLimiter::Throttle{.refusalsPerAddress = config_.loginRefusalsPerAddress,
                            .refusalsPerPrefix = config_.loginRefusalsPerPrefix,
                            .window = config_.loginRefusalWindow},
      p->loginLedger.get());
  // argon2id takes about 0.15 s and 64 MiB a check: as many threads as cores keep logins quick
  // while the I/O threads serve reads, and bound the memory.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  p->verifier = std::make_unique<AuthVerifier>(
      config_.authThreads ? std::min(config_.authThreads, cores) : cores, config_.authQueuePerPeer,
      config_.authQueueTotal);
  p->service = std::make_unique<DispatchService>(config_, p->users, *p->gateway, *p->sessions,
                                                 *p->limiter, *p->audit, *p->verifier);
  if (connection != "none") {
    createOwnerOnly(connection);
    history::StoreOptions options;
    options.retentionDays = config_.historyDays;
    options.rawDays = std::min(config_.rawDays, config_.historyDays);
    // Readings beyond the queue in memory while the database is away (PostgreSQL restarted,
    // its host down) wait here, beside the users file like the SQLite history.
    options.spillPath = config_.usersFile.parent_path() / "history.spill";
    p->history = history::HistoryStore::open(connection, options);
    p->recorder = std::make_unique<history::Recorder>(*p->history);
  }
  p->poller =
      std::make_unique<HistoryPoller>(*p->gateway, p->users.controllers(), p->recorder.get(),
                                      config_.historyPeriod, config_.historyConcurrency);
  if (p->controllerLocks) p->poller->share(*p->controllerLocks);
  p->web = std::make_unique<WebService>(
      WebService::Parts{p->users, *p->limiter, *p->verifier, *p->audit, *p->poller,
                        p->history.get(), config_.journalPage, p->sessionShare.get()},
      !config_.tlsCertificate.empty(), config_.webSessionsPerLogin);
  p->ioc = std::make_unique<net::io_context>();
  auto tls = consoleTls(*p->ioc, config_);
  // The listener binds the first address the listen host resolves to.
  HostNames names(config_.listen, resolve(*p->ioc, config_.listen).begin()->endpoint().address(),
                  tls, config_.webHosts);
  p->webGuard = std::make_unique<WebGuard>(*p->web, std::move(names),
                                           tls ? std::optional(config_.hstsMaxAge) : std::nullopt);
  p->router = std::make_unique<PathRouter>(*p->service, p->webGuard.get());
  p->listener = std::make_shared<HttpListener>(*p->ioc, config_.listen, *p->router, config_.limits,
                                               std::move(tls), config_.trustedProxies);
  if (config_.simControl) {
    checkLoopback(*p->ioc, *config_.simControl, "the simulator control endpoint");
    p->control = std::make_unique<SimControlService>(*p->simulator);
    p->controlListener =
        std::make_shared<HttpListener>(*p->ioc, *config_.simControl, *p->control, config_.limits);
    p->controlListener->run();
  }
  if (config_.lwm2mRest) {
    checkLoopback(*p->ioc, *config_.lwm2mRest, "the simulator's LwM2M REST API");
    p->rest = std::make_unique<SimRestService>(*p->simulator, *p->ioc);
    p->restListener =
        std::make_shared<HttpListener>(*p->ioc, *config_.lwm2mRest, *p->rest, config_.limits);
    p->restListener->run();
  }
  p->listener->run();
  p->sweepTimer = std::make_unique<net::steady_timer>(*p->ioc);
  scheduleSweep(*p->sweepTimer, *p->sessions, *p->gateway, *p->audit);

  const unsigned count =
      config_.ioThreads ? config_.ioThreads : std::max(1u, std::thread::hardware_concurrency());
  if (config_.historyPeriod.count() > 0) p->poller->start();
  net::io_context& ioc = *p->ioc;
  parts_ = std::move(p);
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([&ioc] {
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (const std::exception& e) {
          // Handlers answer their own errors; anything reaching here is a bug, and the
          // thread keeps serving the other connections.
          std::cerr << "kaldora-dispatchd: unexpected error on an I/O thread: " << e.what() << "\n";
        }
      }
    });
  }
}

void DispatchServer::stop() {
  if (!parts_) return;
  // The poller reads through the gateway and writes to the history: it stops first.
  parts_->poller->stop();
  parts_->ioc->stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  // Calls waiting for a shared session go on (or are answered) before the gateway stops, and
  // nothing calls back into the sessions once they go.
  if (parts_->sessionShare) parts_->sessionShare->stop();
  // Nothing more comes in from the other servers, and the gateway's flags go nowhere.
  if (parts_->flagFanout) parts_->flagFanout->stop();
  // Calls waiting for a controller hold connections: dropped while the io_context exists.
  parts_->gateway->stop();
  // Their answers go to the io_context: it must outlive them.
  parts_->web->stop();
  // Pending logins hold connections; drop them while the io_context still exists.
  parts_->verifier->stop();
  parts_->sweepTimer.reset();
  parts_->listener.reset();
  parts_->controlListener.reset();
  parts_->restListener.reset();
  parts_->ioc.reset();
  parts_.reset();
}

unsigned short DispatchServer::port() const {
  return parts_ ? parts_->listener->endpoint().port() : 0;
}

unsigned short DispatchServer::simControlPort() const {
  return parts_ && parts_->controlListener ? parts_->controlListener->endpoint().port() : 0;
}

unsigned short DispatchServer::lwm2mRestPort() const {
  return parts_ && parts_->restListener ? parts_->restListener->endpoint().port() : 0;
}

std::string DispatchServer::listenAddress() const {
  if (!parts_) return {};
  const auto endpoint = parts_->listener->endpoint();
  return toString({endpoint.address().to_string(), endpoint.port()});
}

void DispatchServer::reopenAuditLog() {
  if (parts_) parts_->audit->reopen();
}

void DispatchServer::flushAuditLog() {
  if (parts_) parts_->audit->flush();
}

std::size_t DispatchServer::sessionCount() const { return parts_ ? parts_->sessions->size() : 0; }

sim::Simulator* DispatchServer::simulator() { return parts_ ? parts_->simulator.get() : nullptr; }

}  // namespace server
