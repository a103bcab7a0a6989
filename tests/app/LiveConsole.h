#pragma once
// Consoles that connect to a real dispatch server on loopback the way an
// operator does: settings file, a press on the status panel, the password in
// the authorization window, "Подключение". One virtual clock drives them all.
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/ConsoleApp.h"
#include "kit/Application.h"
#include "sim/Simulator.h"
#include "support/ErrorRecorder.h"
#include "support/GatewayMode.h"
#include "support/ServerHarness.h"

namespace apptest {

using datatest::kLogin;
using datatest::kPassword;
using Ms = std::chrono::milliseconds;

using Recorder = testsupport::ErrorRecorder;

class LiveServer {
 public:
  // anonymousRead: reads without a login, as a site whose consoles poll with
  // an empty password field allows.
  explicit LiveServer(std::filesystem::path folder, unsigned short port = 0,
                      bool anonymousRead = false)
      : folder_(std::move(folder)) {
    server::DispatchConfig c;
    c.listen = {"127.0.0.1", port};
    c.usersFile = folder_ / "users";
    c.auditLog = folder_ / "audit.log";
    c.simControl = server::HostPort{"127.0.0.1", 0};
    c.auditReads = true;  // the tests read every call back from the log
    c.ioThreads = 1;
    c.anonymousRead = anonymousRead;
    if (!std::filesystem::exists(c.usersFile)) server::addUser(c.usersFile, kLogin, kPassword);
    upstream_ = testsupport::upstreamFor(c);
    server_ = std::make_unique<server::DispatchServer>(c);
    server_->start();
  }
  ~LiveServer() {
    server_->stop();
    if (upstream_) upstream_->stop();
  }

  unsigned short port() const { return server_->port(); }
  void stop() { server_->stop(); }
  sim::Controller& controller() {
    return (upstream_ ? upstream_ : server_)->simulator()->controller(kLogin);
  }

  // "method request" for every call the server saw, in order, optionally
  // only those of one session.
  std::vector<std::string> calls(const std::string& session = {}) const {
    server_->flushAuditLog();
    std::vector<std::string> out;
    std::ifstream in(folder_ / "audit.log");
    for (std::string line; std::getline(in, line);) {
      const auto entry = nlohmann::json::parse(line);
      if (!session.empty() && entry.value("session", "") != session) continue;
      std::string method = entry.value("method", "");
      if (method == "session") continue;  // a session made or expired, not a call
      method = method.substr(method.rfind('.') + 1);
      const std::string request =
          entry["request"].is_string() ? entry["request"].get<std::string>() : "";
      out.push_back(request.empty() ? method : method + " " + request);
    }
    return out;
  }
  std::vector<std::string> sessions() const {
    server_->flushAuditLog();
    std::vector<std::string> out;
    std::ifstream in(folder_ / "audit.log");
    for (std::string line; std::getline(in, line);) {
      const std::string s = nlohmann::json::parse(line).value("session", "");
      if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    return out;
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<server::DispatchServer> upstream_;  // the simulator, in gateway mode
  std::unique_ptr<server::DispatchServer> server_;
};

struct LiveConsole {
  LiveConsole(kit::VirtualClock& clock, unsigned short port)
      : folder(datatest::freshFolder()),
        console(clock, folder),
        form(*console.Form2),
        state(console.state) {
    datatest::pointAt(form.SQLConnection1.Params(), port);
    std::ofstream(folder / "config", std::ios::binary)
        << kLogin << "\r\nул. Лесная, 7\r\n127.0.0.1\r\nКотельная\r\n";
  }
  ~LiveConsole() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Connects through the status panel and logs in with the password.
  void connectAndLogIn(const std::string& password) {
    form.Panel1.mouseDown();
    console.Form5->Edit1.setText(password);
    console.Form5->Button2.click();
  }

  std::filesystem::path folder;
  ConsoleApp console;
  TForm2& form;
  ConsoleState& state;
};

}  // namespace apptest
