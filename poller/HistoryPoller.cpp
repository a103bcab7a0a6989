#include "poller/HistoryPoller.h"

#include "controller/Objects.h"
#include "history/Recorder.h"

#include <algorithm>
#include <iostream>

namespace server {
namespace {

history::Time now() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// The status of a controller another server polls: all it says is that.
ControllerStatus othersStatus() {
  ControllerStatus status;
  status.ownReads = false;
  return status;
}

// A quarter of the gateway's connections, at least one, at most the poller's own bound.
std::size_t silentShare(std::size_t concurrency, std::size_t connections) {
  if (connections == 0) return concurrency;
  return std::clamp<std::size_t>(connections / 4, 1, concurrency);
}

}  // namespace

HistoryPoller::HistoryPoller(ControllerGateway& gateway, std::vector<std::string> controllers,
                             history::Recorder* recorder, std::chrono::milliseconds period,
                             std::size_t concurrency)
    : gateway_(gateway),
      controllers_(std::move(controllers)),
      recorder_(recorder),
      period_(period),
      concurrency_(concurrency > 0 ? concurrency : 1),
      silentConcurrency_(silentShare(concurrency_, gateway.connections())),
      settingsWanted_(controllers_.size(), 1),
      busy_(std::make_unique<std::atomic<bool>[]>(controllers_.size())),
      answered_(std::make_unique<std::atomic<bool>[]>(controllers_.size())),
      owned_(controllers_.size() + 1, 1) {
  // Until a controller's first answer it is taken to answer: a server that starts reads every
  // controller in its first round.
  for (std::size_t i = 0; i < controllers_.size(); ++i) answered_[i] = true;
  for (const auto& name : controllers_) status_[name];
}

HistoryPoller::~HistoryPoller() { stop(); }

void HistoryPoller::share(ControllerOwnership& ownership) {
  std::lock_guard lock(pollMutex_);
  std::lock_guard statusLock(mutex_);
  ownership_ = &ownership;
  // Nothing is this server's until the ownership says so.
  std::fill(owned_.begin(), owned_.end(), 0);
  for (auto& [name, status] : status_) status = othersStatus();
}

void HistoryPoller::refreshOwnership() {
  if (!ownership_) return;
  std::vector<std::string> names = controllers_;
  names.emplace_back(history::kLwm2mServerEntry);
  const std::vector<char> now = ownership_->refresh(names);
  std::vector<std::size_t> gained, lost;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool owns = i < now.size() && now[i] != 0;
    if (owns && !owned_[i]) gained.push_back(i);
    if (!owns && owned_[i]) lost.push_back(i);
  }
  if (gained.empty() && lost.empty()) return;
  const auto namesOf = [&](const std::vector<std::size_t>& indices) {
    std::vector<std::string> out;
    for (const std::size_t i : indices) out.push_back(names[i]);
    return out;
  };
  {
    // First, so that a read still under way records nothing of a controller given away.
    std::lock_guard lock(mutex_);
    for (const std::size_t i : lost) {
      owned_[i] = 0;
      if (i < controllers_.size()) status_[names[i]] = othersStatus();
    }
  }
  if (recorder_) {
    recorder_->release(namesOf(lost));
    try {
      recorder_->adopt(namesOf(gained));
    } catch (const history::DatabaseError& e) {
      // Polled once their open entries are known, so that none is entered twice or left open.
      std::cerr << "kaldora-dispatchd: history: cannot read the journal of the controllers "
                   "this server takes over; tried again next round: "
                << e.what() << std::endl;
      gained.clear();
    }
  }
  std::lock_guard lock(mutex_);
  for (const std::size_t i : gained) {
    owned_[i] = 1;
    if (i == controllers_.size()) continue;
    // As at start: taken to answer, its settings read at the first answer.
    answered_[i] = true;
    if (!busy_[i]) settingsWanted_[i] = 1;
  }
}

bool HistoryPoller::ownsUpstream() const {
  std::lock_guard lock(mutex_);
  return owned_.back() != 0;
}

void HistoryPoller::start() {
  thread_ = std::thread([this] { run(); });
}

void HistoryPoller::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard lock(flightMutex_);
    halting_ = true;
  }
  flightChanged_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Reads still under way call back into the poller: wait for them (each ends at the latest at
  // the gateway's timeout; the gateway stops after the poller).
  std::unique_lock lock(flightMutex_);
  flightChanged_.wait(lock, [this] { return inFlight_[0] + inFlight_[1] == 0; });
}

bool HistoryPoller::needed(std::chrono::steady_clock::time_point now) const {
  return recorder_ || (lastWanted_ && now - *lastWanted_ < kWantedPeriods * period_);
}

void HistoryPoller::wanted() {
  const auto now = std::chrono::steady_clock::now();
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    idle = !needed(now);
    lastWanted_ = now;
  }
  if (idle) wake_.notify_all();
}

void HistoryPoller::run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
      if (!needed(Clock::now())) {
        wake_.wait(lock, [this] { return stopping_ || needed(Clock::now()); });
        if (stopping_) return;
        next = Clock::now();  // back from idle: read at once
      }
    }
    pollAll();
    // A fixed rate, as the console's timer: a slow poll shortens the wait, never adds to it.
    next += period_;
    const auto current = Clock::now();
    if (next < current) next = current;
  }
}

// The reads a round started and that have not ended yet.
struct HistoryPoller::Round {
  std::size_t open = 0;  // under flightMutex_
};

// One controller's read: the live readings, then the settings when they are wanted.
struct HistoryPoller::Poll {
  std::size_t index;
  int lane;
  std::shared_ptr<Round> round;
  history::Time time;
  std::optional<controller::LiveReading> reading;
  bool settingsRead = true;
  // Upstream or Busy: the read said nothing of the controller.
  ControllerGateway::ReadFault fault = ControllerGateway::ReadFault::None;
};

void HistoryPoller::pollAll() {
  using Clock = std::chrono::steady_clock;
  std::lock_guard lock(pollMutex_);
  refreshOwnership();
  auto round = std::make_shared<Round>();
  // A round starts no read after its period: the next round reads those controllers.
  const auto deadline = period_.count() > 0 ? Clock::now() + period_ : Clock::time_point::max();
  const auto stopping = [this] {
    std::lock_guard stopLock(mutex_);
    return stopping_;
  };
  // The silent ones go first, so that their timeouts run out within this round, and take
  // what their lane has free, from where the last round stopped, so that each is tried in
  // turn; the rest wait for a later round. Their lane is a quarter of the gateway's
  // connections, so that the answering controllers always find the rest free.
  const std::size_t count = controllers_.size();
  const std::size_t first = silentNext_;
  std::vector<char> started(count, 0);  // one read a controller in a round
  for (std::size_t n = 0; n < count && !stopping(); ++n) {
    const std::size_t i = (first + n) % count;
    if (busy_[i] || answered_[i] || !owned_[i]) continue;
    {
      std::lock_guard flightLock(flightMutex_);
      if (halting_ || inFlight_[kSilent] >= silentConcurrency_) break;
      ++inFlight_[kSilent];
      ++round->open;
    }
    busy_[i] = true;
    started[i] = 1;
    silentNext_ = (i + 1) % count;
    startPoll(i, kSilent, round);
  }
  // Controllers that answered last time have a lane of their own, so those that do not answer
  // can hold only the other lane's places, never the answering ones'.
  for (std::size_t i = 0; i < controllers_.size() && !stopping(); ++i) {
    // Still under way from an earlier round: its own timeout ends it.
    if (busy_[i] || !answered_[i] || started[i] || !owned_[i]) continue;
    {
      std::unique_lock flightLock(flightMutex_);
      const bool free = flightChanged_.wait_until(
          flightLock, deadline, [&] { return halting_ || inFlight_[kAnswering] < concurrency_; });
      if (!free || halting_) break;
      ++inFlight_[kAnswering];
      ++round->open;
    }
    busy_[i] = true;
    startPoll(i, kAnswering, round);
  }
  std::unique_lock flightLock(flightMutex_);
  flightChanged_.wait_until(flightLock, deadline, [&] { return halting_ || round->open == 0; });
}

void HistoryPoller::startPoll(std::size_t i, int lane, const std::shared_ptr<Round>& round) {
  auto poll = std::make_shared<Poll>(Poll{i, lane, round, now(), std::nullopt, true});
  try {
    gateway_.pollAsync(controllers_[i], controller::kLiveObject, 0, kSession,
                       [this, poll](std::exception_ptr error, std::string text,
                                    ControllerGateway::ReadFault fault) {
                         onLive(poll, error, std::move(text), fault);
                       });
  } catch (const std::exception&) {
    onLive(poll, std::current_exception(), {}, ControllerGateway::ReadFault::None);
  }
}

void HistoryPoller::onLive(const std::shared_ptr<Poll>& poll, std::exception_ptr error,
                           std::string text, ControllerGateway::ReadFault fault) {
  using Fault = ControllerGateway::ReadFault;
  const std::string& name = controllers_[poll->index];
  if (fault == Fault::Upstream || fault == Fault::Busy) {
    // Not the controller's matter: the gateway said so once, the journal gets one entry.
    poll->fault = fault;
    return finish(poll);
  }
  try {
    if (error) std::rethrow_exception(error);
    poll->reading = controller::decodeLive(text);
  } catch (const controller::ReplyError& e) {
    // A controller that answers in a shape it should not is reported, and counted as not
    // answering: its values cannot be trusted.
    std::cerr << "kaldora-dispatchd: history: controller " << name
              << " sent live readings that cannot be read: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "kaldora-dispatchd: history: cannot read controller " << name << ": " << e.what()
              << std::endl;
  }
  const bool wanted = settingsWanted_[poll->index] != 0;
  if (poll->reading && recorder_ && (wanted || poll->reading->settingsChanged)) {
    readSettings(poll, 0);
    return;
  }
  finish(poll);
}

void HistoryPoller::readSettings(const std::shared_ptr<Poll>& poll, int step) {
  const std::string& name = controllers_[poll->index];
  const int object = step == 0 ? controller::kBoilerObject : controller::kCircuitObject;
  auto next = [this, poll, step, object, name](std::exception_ptr error, std::string text) {
    try {
      if (error) std::rethrow_exception(error);
      bool read = false;
      if (object == controller::kBoilerObject) {
        if (const auto boiler = controller::decodeBoiler(text)) {
          recorder_->boiler(name, *boiler);
          read = true;
        }
      } else if (const auto settings = controller::decodeCircuit(text)) {
        recorder_->circuit(name, step, *settings);
        read = true;
      }
      if (read && step < controller::kCircuitCount) return readSettings(poll, step + 1);
      poll->settingsRead = read;
    } catch (const std::exception& e) {
      std::cerr << "kaldora-dispatchd: history: cannot read the settings of controller " << name
                << ": " << e.what() << std::endl;
      poll->settingsRead = false;
    }
    finish(poll);
  };
  try {
    gateway_.readAsync(name, object, step == 0 ? 0 : step, kSession, next);
  } catch (const std::exception&) {
    next(std::current_exception(), {});
  }
}

void HistoryPoller::finish(const std::shared_ptr<Poll>& poll) {
  using Fault = ControllerGateway::ReadFault;
  const std::size_t i = poll->index;
  const std::string& name = controllers_[i];
  if (poll->fault == Fault::Upstream || poll->fault == Fault::Busy) {
    try {
      if (recorder_ && poll->fault == Fault::Upstream && ownsUpstream()) {
        recorder_->upstream(poll->time, false);
      }
    } catch (const std::exception& e) {
      std::cerr << "kaldora-dispatchd: history: cannot record the LwM2M server's outage: "
                << e.what() << std::endl;
    }
    // Neither answered nor silent: its lane and its tile stay as they were.
    busy_[i] = false;
    {
      std::lock_guard flightLock(flightMutex_);
      --inFlight_[poll->lane];
      --poll->round->open;
    }
    flightChanged_.notify_all();
    return;
  }
  // A read that outlived its controller's ownership leaves the new owner alone.
  bool mine = true;
  {
    std::lock_guard lock(mutex_);
    mine = owned_[i] != 0;
  }
  // Settings not all read are tried again at the next answer.
  if (mine && poll->reading && recorder_) {
    const bool wanted = settingsWanted_[i] != 0 || poll->reading->settingsChanged;
    if (wanted) settingsWanted_[i] = !poll->settingsRead;
  }
  try {
    if (recorder_ && ownsUpstream()) recorder_->upstream(poll->time, true);
    if (recorder_ && mine) recorder_->live(name, poll->time, poll->reading);
  } catch (const std::exception& e) {
    // The round must still end: report and go on with the next controller.
    std::cerr << "kaldora-dispatchd: history: cannot record controller " << name << ": " << e.what()
              << std::endl;
  }
  if (mine) {
    std::lock_guard lock(mutex_);
    ControllerStatus& status = status_[name];
    status.ownReads = true;
    status.polled = true;
    status.reachable = poll->reading.has_value();
    if (poll->reading) {
      status.live = poll->reading;
      status.lastReading = poll->time;
      if (poll->reading->clockAsked) status.lastClock = poll->time;
    }
  }
  answered_[i] = poll->reading.has_value();
  busy_[i] = false;
  {
    std::lock_guard flightLock(flightMutex_);
    --inFlight_[poll->lane];
    --poll->round->open;
  }
  flightChanged_.notify_all();
}

std::map<std::string, ControllerStatus> HistoryPoller::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace server
