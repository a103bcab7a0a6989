#pragma once
// A transport that records what the command layer hands it and answers from
// a script, for tests that need no network.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/SQLConnection.h"
#include "link/Transport.h"

namespace linktest {

struct Call {
  std::string className;
  std::string methodName;
  std::vector<serverlink::MethodParam> params;
};

class FakeTransport : public serverlink::Transport {
 public:
  // What the fake saw, shared with the test after the connection took it over.
  struct Log {
    std::vector<serverlink::Endpoint> opens;
    int closes = 0;
    std::vector<Call> calls;
  };

  explicit FakeTransport(Log& log) : log_(log) {}

  // Raised by open() when set.
  std::function<void()> failOpen;
  // Answers a call; by default "<Class>.<Method>".
  std::function<std::string(const Call&)> answer = [](const Call& c) {
    return c.className + "." + c.methodName;
  };

  void open(const serverlink::Endpoint& endpoint) override {
    if (failOpen) failOpen();
    log_.opens.push_back(endpoint);
  }
  void close() noexcept override { ++log_.closes; }
  std::string call(const std::string& className, const std::string& methodName,
                   const std::vector<serverlink::MethodParam>& params) override {
    log_.calls.push_back({className, methodName, params});
    return answer(log_.calls.back());
  }

 private:
  Log& log_;
};

// A connection whose transport is the fake; log records every call.
struct FakeConnection {
  FakeConnection() {
    auto fake = std::make_unique<FakeTransport>(log);
    transport = fake.get();
    connection = std::make_unique<serverlink::SQLConnection>(std::move(fake));
  }

  FakeTransport::Log log;
  FakeTransport* transport = nullptr;
  std::unique_ptr<serverlink::SQLConnection> connection;
};

}  // namespace linktest
