#pragma once
// A console connected to a real dispatch server on a loopback port. The
// server's controller is either the built-in simulator or a scripted one
// that answers every read with the next prepared text, for the replies a
// healthy controller never sends.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth/UserStore.h"
#include "gateway/ControllerGateway.h"
#include "link/ConnectionParams.h"
#include "server/DispatchServer.h"
#include "support/ConsoleHarness.h"
#include "support/GatewayMode.h"

namespace datatest {

inline const std::string kLogin = "k1";
inline const std::string kPassword = "пароль";

// Answers reads from a script; a scripted "!fail" makes the controller fail.
class ScriptedGateway : public server::ControllerGateway {
 public:
  void push(std::string reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  // The reads seen, as "login/object/instance".
  std::vector<std::string> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  bool knows(const std::string& login) const override { return login == kLogin; }
  std::string read(const std::string& login, int object, int instance,
                   const std::string&) override {
    std::lock_guard lock(mutex_);
    reads_.push_back(login + "/" + std::to_string(object) + "/" + std::to_string(instance));
    if (replies_.empty()) throw std::runtime_error("no reply scripted");
    std::string reply = std::move(replies_.front());
    replies_.pop_front();
    if (reply == "!fail") throw std::runtime_error("controller does not answer");
    return reply;
  }
  std::string write(const std::string&, int, int, const sim::WriteValues&,
                    const std::string&) override {
    return "written";
  }
  void endSession(const std::string&) override {}

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> replies_;
  std::vector<std::string> reads_;
};

// Points the connection parameters at the test server; the entries keep
// their places (index 1 the port, index 5 the host name).
inline void pointAt(serverlink::ConnectionParams& params, std::uint16_t port) {
  params.setValue("Port", std::to_string(port));
  params.setValue("HostName", "127.0.0.1");
}

// The reply text of a read: the head, one resource per value text, the
// closing lines; LF line ends and no final line end unless asked for.
inline std::string replyText(const std::vector<std::string>& values,
                             const std::string& lineEnd = "\n", bool finalLineEnd = false) {
  std::vector<std::string> lines = {"{",
                                    "    \"id\": \"0\",",
                                    "    \"object\": {",
                                    "        \"kind\": \"instance\",",
                                    "        \"instance\": {",
                                    "            \"id\": \"0\",",
                                    "            \"complete\": true,",
                                    "            \"resources\": ["};
  for (std::size_t k = 0; k < values.size(); ++k) {
    lines.push_back("            {");
    lines.push_back("                \"id\": " + std::to_string(k) + ",");
    lines.push_back("                \"value\": " + values[k]);
    lines.push_back(k + 1 < values.size() ? "            }," : "            }");
  }
  for (const char* closing : {"            ]", "        }", "}"}) lines.push_back(closing);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += lineEnd;
    text += lines[i];
  }
  return finalLineEnd ? text + lineEnd : text;
}

struct ServerHarness : ConsoleHarness {
  // gateway null: the built-in simulator.
  explicit ServerHarness(std::shared_ptr<server::ControllerGateway> gateway = nullptr,
                         sim::LocalClock simClock = {})
      : server(config(std::move(gateway), std::move(simClock))) {
    server.start();
    pointAt(form.SQLConnection1.Params(), server.port());
    form.SQLConnection1.setConnected(true);
    form.Edit1.setText(kLogin);
  }
  ~ServerHarness() {
    form.SQLConnection1.setConnected(false);
    server.stop();
    if (upstream) upstream->stop();
  }

  // The built-in simulator, wherever it runs.
  sim::Simulator* simulator() { return (upstream ? *upstream : server).simulator(); }

  server::DispatchConfig config(std::shared_ptr<server::ControllerGateway> gateway,
                                sim::LocalClock simClock) {
    server::DispatchConfig c;
    c.listen = {"127.0.0.1", 0};
    c.usersFile = folder / "users";
    c.auditLog = folder / "audit.log";
    c.ioThreads = 1;
    // The readers are driven apart from the login step.
    c.anonymousRead = true;
    // Every controller reply is scripted: the server must read none by itself.
    c.historyDb = "none";
    c.historyPeriod = {};
    c.gateway = std::move(gateway);
    c.simClock = std::move(simClock);
    server::addUser(c.usersFile, kLogin, kPassword);
    upstream = testsupport::upstreamFor(c);
    return c;
  }

  bool timersRunning() const { return form.Timer1.enabled() && form.Timer2.enabled(); }

  std::unique_ptr<server::DispatchServer> upstream;  // the simulator, in gateway mode
  server::DispatchServer server;
};

// A console on a scripted controller.
struct ScriptedHarness : ServerHarness {
  ScriptedHarness() : ScriptedHarness(std::make_shared<ScriptedGateway>()) {}
  explicit ScriptedHarness(std::shared_ptr<ScriptedGateway> g)
      : ServerHarness(g), controller(std::move(g)) {}
  std::shared_ptr<ScriptedGateway> controller;
};

}  // namespace datatest
