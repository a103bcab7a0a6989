#include "poller/HistoryPoller.h"

#include "controller/Objects.h"
#include "history/Recorder.h"

#include <iostream>

namespace server {
namespace {

history::Time now() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

HistoryPoller::HistoryPoller(ControllerGateway& gateway, std::vector<std::string> controllers,
                             history::Recorder* recorder, std::chrono::milliseconds period)
    : gateway_(gateway),
      controllers_(std::move(controllers)),
      recorder_(recorder),
      period_(period),
      settingsWanted_(controllers_.size(), true) {
  for (const auto& name : controllers_) status_[name];
}

HistoryPoller::~HistoryPoller() { stop(); }

void HistoryPoller::start() {
  thread_ = std::thread([this] { run(); });
}

void HistoryPoller::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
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

void HistoryPoller::pollAll() {
  std::lock_guard lock(pollMutex_);
  for (std::size_t i = 0; i < controllers_.size(); ++i) {
    {
      std::lock_guard stopLock(mutex_);
      if (stopping_) return;
    }
    bool wanted = settingsWanted_[i];
    poll(controllers_[i], wanted);
    settingsWanted_[i] = wanted;
  }
}

void HistoryPoller::poll(const std::string& name, bool& settingsWanted) {
  const auto time = now();
  std::optional<controller::LiveReading> reading;
  try {
    reading = controller::decodeLive(gateway_.read(name, controller::kLiveObject, 0, kSession));
  } catch (const controller::ReplyError& e) {
    // A controller that answers in a shape it should not is reported, and counted as not
    // answering: its values cannot be trusted.
    std::cerr << "kaldora-dispatchd: history: controller " << name
              << " sent live readings that cannot be read: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "kaldora-dispatchd: history: cannot read controller " << name << ": " << e.what()
              << std::endl;
  }
  if (reading && (settingsWanted || reading->settingsChanged)) {
    settingsWanted = !readSettings(name);
  }
  if (recorder_) recorder_->live(name, time, reading);
  std::lock_guard lock(mutex_);
  ControllerStatus& status = status_[name];
  status.polled = true;
  status.reachable = reading.has_value();
  if (!reading) return;
  status.live = reading;
  status.lastReading = time;
  if (reading->clockAsked) status.lastClock = time;
}

bool HistoryPoller::readSettings(const std::string& name) {
  if (!recorder_) return true;
  try {
    const auto boiler =
        controller::decodeBoiler(gateway_.read(name, controller::kBoilerObject, 0, kSession));
    if (!boiler) return false;
    recorder_->boiler(name, *boiler);
    for (int circuit = 1; circuit <= controller::kCircuitCount; ++circuit) {
      const auto settings = controller::decodeCircuit(
          gateway_.read(name, controller::kCircuitObject, circuit, kSession));
      if (!settings) return false;
      recorder_->circuit(name, circuit, *settings);
    }
    return true;
  } catch (const std::exception& e) {
    std::cerr << "kaldora-dispatchd: history: cannot read the settings of controller " << name
              << ": " << e.what() << std::endl;
    return false;
  }
}

std::map<std::string, ControllerStatus> HistoryPoller::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace server
