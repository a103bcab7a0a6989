// The history poller against controllers that do not answer: they hold places in a lane of
// their own, so every answering controller is read in every round.
#include "poller/HistoryPoller.h"
#include "sim/Simulator.h"
#include "simserve/SimGateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace server {
namespace {

using namespace std::chrono_literals;

// The simulator, except that the named controllers fail at once or never answer until
// released, as devices behind an LwM2M server do.
class UnreliableGateway : public SimGateway {
 public:
  enum class Mode { Answer, Fail, Hang };
  explicit UnreliableGateway(sim::Simulator& simulator) : SimGateway(simulator) {}

  void set(const std::string& login, Mode mode) {
    std::lock_guard lock(mutex_);
    modes_[login] = mode;
  }
  void readAsync(const std::string& login, int object, int instance, const std::string& session,
                 Done done) override {
    Mode mode;
    {
      std::lock_guard lock(mutex_);
      mode = modes_.count(login) ? modes_[login] : Mode::Answer;
      asked_.push_back(login);
      if (mode == Mode::Hang) {
        held_.push_back(std::move(done));
        return;
      }
    }
    if (mode == Mode::Fail) return done(std::make_exception_ptr(std::runtime_error("timeout")), {});
    SimGateway::readAsync(login, object, instance, session, std::move(done));
  }
  // Ends every held read as the gateway's timeout would.
  void release() {
    std::vector<Done> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& done : held) done(std::make_exception_ptr(std::runtime_error("timeout")), {});
  }
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // The logins asked since the last call.
  std::multiset<std::string> asked() {
    std::lock_guard lock(mutex_);
    std::multiset<std::string> out(asked_.begin(), asked_.end());
    asked_.clear();
    return out;
  }
  // The logins asked since the last call, in the order asked.
  std::vector<std::string> askedInOrder() {
    std::lock_guard lock(mutex_);
    return std::exchange(asked_, {});
  }
  void setConnections(std::size_t connections) { connections_ = connections; }
  std::size_t connections() const override { return connections_; }

 private:
  std::size_t connections_ = 0;
  std::mutex mutex_;
  std::map<std::string, Mode> modes_;
  std::vector<Done> held_;
  std::vector<std::string> asked_;
};

TEST(HistoryPoller, SilentControllersNeverHoldUpTheAnsweringOnes) {
  const std::vector<std::string> names = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"};
  sim::Simulator simulator(names);
  UnreliableGateway gateway(simulator);
  for (const char* silent : {"k1", "k2", "k3", "k4"}) {
    gateway.set(silent, UnreliableGateway::Mode::Fail);
  }
  constexpr std::size_t kConcurrency = 2;
  HistoryPoller poller(gateway, names, nullptr, 200ms, kConcurrency);

  poller.pollAll();  // every controller asked; four do not answer
  EXPECT_EQ(gateway.asked().size(), names.size());
  for (const auto& [name, status] : poller.status()) {
    EXPECT_EQ(status.reachable, name > "k4") << name;
  }

  // Now they hang: two of them fill their lane, the other two wait for a later round, and the
  // answering four are read as before.
  for (const char* silent : {"k1", "k2", "k3", "k4"}) {
    gateway.set(silent, UnreliableGateway::Mode::Hang);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto before = poller.status();
    poller.pollAll();
    const auto asked = gateway.asked();
    for (const char* answering : {"k5", "k6", "k7", "k8"}) {
      EXPECT_EQ(asked.count(answering), 1u) << answering;
      EXPECT_NE(poller.status().at(answering).lastReading, before.at(answering).lastReading);
    }
    // The first round starts two silent reads; the second starts none, both still under way.
    EXPECT_EQ(asked.size(), 4 + (round == 0 ? kConcurrency : 0));
    EXPECT_EQ(gateway.held(), kConcurrency);
  }

  gateway.release();
  poller.pollAll();  // the lane is free again: the other two silent ones are tried
  const auto asked = gateway.asked();
  EXPECT_EQ(asked.count("k3") + asked.count("k4"), kConcurrency) << ::testing::PrintToString(asked);
  gateway.release();
  poller.stop();
}

TEST(HistoryPoller, SilentControllersTakeAQuarterOfTheConnectionsAndGoFirst) {
  const std::vector<std::string> names = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"};
  sim::Simulator simulator(names);
  UnreliableGateway gateway(simulator);
  gateway.setConnections(8);  // a quarter: two silent reads at a time
  for (const char* silent : {"k5", "k6", "k7"}) gateway.set(silent, UnreliableGateway::Mode::Fail);
  HistoryPoller poller(gateway, names, nullptr, 200ms, 64);
  poller.pollAll();  // all taken to answer at first
  EXPECT_EQ(gateway.askedInOrder().size(), names.size());

  for (const char* silent : {"k5", "k6", "k7"}) gateway.set(silent, UnreliableGateway::Mode::Hang);
  poller.pollAll();
  const auto asked = gateway.askedInOrder();
  // Two of the three silent ones, before any answering one; then the five answering ones.
  ASSERT_EQ(asked.size(), 7u) << ::testing::PrintToString(asked);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(asked[i] >= "k5" && asked[i] <= "k7") << asked[i];
  for (std::size_t i = 2; i < asked.size(); ++i) {
    EXPECT_TRUE(asked[i] < "k5" || asked[i] > "k7") << asked[i];
  }
  EXPECT_EQ(gateway.held(), 2u);
  gateway.release();
  poller.stop();
}

}  // namespace
}  // namespace server
