#include "server/DispatchServer.h"

#include "server/AuditLog.h"
#include "server/AuthLimiter.h"
#include "server/DispatchService.h"
#include "server/HttpListener.h"
#include "server/SessionStore.h"
#include "server/SimControlService.h"
#include "server/SimGateway.h"
#include "sim/Simulator.h"

#include <csignal>
#include <iostream>
#include <stdexcept>

namespace server {

// Everything that lives while the server runs, in construction order; destroyed in reverse,
// so the I/O objects go before the services they call.
struct DispatchServer::Parts {
  explicit Parts(UserStore loaded) : users(std::move(loaded)) {}

  UserStore users;
  std::unique_ptr<sim::Simulator> simulator;
  std::shared_ptr<ControllerGateway> gateway;
  std::unique_ptr<AuditLog> audit;
  std::unique_ptr<SessionStore> sessions;
  std::unique_ptr<AuthLimiter> limiter;
  std::unique_ptr<net::thread_pool> authPool;
  std::unique_ptr<DispatchService> service;
  std::unique_ptr<SimControlService> control;
  std::unique_ptr<net::io_context> ioc;
  std::shared_ptr<HttpListener> listener;
  std::shared_ptr<HttpListener> controlListener;
  std::unique_ptr<net::steady_timer> sweepTimer;
};

namespace {

void checkLoopback(net::io_context& ioc, const HostPort& address) {
  beast::error_code ec;
  const auto results = tcp::resolver(ioc).resolve(address.host, std::to_string(address.port),
                                                  tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    throw std::runtime_error("cannot resolve " + toString(address) + ": " + ec.message());
  }
  for (const auto& entry : results) {
    if (!entry.endpoint().address().is_loopback()) {
      throw std::runtime_error("the simulator control endpoint listens on loopback only; " +
                               toString(address) + " is not a loopback address");
    }
  }
}

void scheduleSweep(net::steady_timer& timer, SessionStore& sessions, ControllerGateway& gateway) {
  const auto period = std::clamp<std::chrono::milliseconds>(
      sessions.expiry(), std::chrono::seconds(1), std::chrono::seconds(60));
  timer.expires_after(period);
  timer.async_wait([&timer, &sessions, &gateway](beast::error_code ec) {
    if (ec) return;
    for (const auto& id : sessions.sweep()) gateway.endSession(id);
    scheduleSweep(timer, sessions, gateway);
  });
}

}  // namespace

DispatchServer::DispatchServer(DispatchConfig config) : config_(std::move(config)) {}

DispatchServer::~DispatchServer() { stop(); }

void DispatchServer::start() {
  if (started_) throw std::logic_error("DispatchServer::start called twice");
  started_ = true;
  // A peer that closes early must cost an error code, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  initSodium();

  auto p = std::make_unique<Parts>(UserStore::load(config_.usersFile));
  if (config_.gateway) {
    if (config_.simControl || !config_.simScenario.empty()) {
      throw std::invalid_argument("the simulator control and scenario need the built-in simulator");
    }
    p->gateway = config_.gateway;
  } else {
    p->simulator = std::make_unique<sim::Simulator>(p->users.logins(), config_.simClock);
    if (!config_.simScenario.empty()) p->simulator->applyScenarioFile(config_.simScenario);
    p->gateway = std::make_shared<SimGateway>(*p->simulator);
  }
  p->audit = std::make_unique<AuditLog>(config_.auditLog);
  p->sessions = std::make_unique<SessionStore>(config_.sessionExpiry);
  p->limiter = std::make_unique<AuthLimiter>(config_.maxAuthRefusals, config_.lockoutWindow);
  p->authPool = std::make_unique<net::thread_pool>(1);
  p->service = std::make_unique<DispatchService>(config_, p->users, *p->gateway, *p->sessions,
                                                 *p->limiter, *p->audit, *p->authPool);
  p->ioc = std::make_unique<net::io_context>();
  p->listener =
      std::make_shared<HttpListener>(*p->ioc, config_.listen, *p->service, config_.limits);
  if (config_.simControl) {
    checkLoopback(*p->ioc, *config_.simControl);
    p->control = std::make_unique<SimControlService>(*p->simulator);
    p->controlListener =
        std::make_shared<HttpListener>(*p->ioc, *config_.simControl, *p->control, config_.limits);
    p->controlListener->run();
  }
  p->listener->run();
  p->sweepTimer = std::make_unique<net::steady_timer>(*p->ioc);
  scheduleSweep(*p->sweepTimer, *p->sessions, *p->gateway);

  const unsigned count =
      config_.ioThreads ? config_.ioThreads : std::max(1u, std::thread::hardware_concurrency());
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
  parts_->ioc->stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  parts_->authPool->stop();
  parts_->authPool->join();
  // Pending logins hold connections; drop them while the io_context still exists.
  parts_->authPool.reset();
  parts_->sweepTimer.reset();
  parts_->listener.reset();
  parts_->controlListener.reset();
  parts_->ioc.reset();
  parts_.reset();
}

unsigned short DispatchServer::port() const {
  return parts_ ? parts_->listener->endpoint().port() : 0;
}

unsigned short DispatchServer::simControlPort() const {
  return parts_ && parts_->controlListener ? parts_->controlListener->endpoint().port() : 0;
}

std::string DispatchServer::listenAddress() const {
  if (!parts_) return {};
  const auto endpoint = parts_->listener->endpoint();
  return toString({endpoint.address().to_string(), endpoint.port()});
}

sim::Simulator* DispatchServer::simulator() { return parts_ ? parts_->simulator.get() : nullptr; }

}  // namespace server
