#pragma once
// A console under the virtual clock, connected to an in-process dispatch
// server with its built-in simulator, and what the server was asked.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ConsoleApp.h"
#include "dialogs/CircuitDialogHandlers.h"
#include "kit/Application.h"
#include "kit/VirtualClock.h"
#include "server/DispatchServer.h"
#include "support/ErrorRecorder.h"

namespace dialogstest {

inline constexpr const char* kLogin = "kotel1";
inline constexpr const char* kPassword = "пароль-7";

// A fresh folder under the system's temporary one, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using testsupport::ErrorRecorder;

// One SendReq call as the audit log recorded it.
struct SentRequest {
  std::string request;
  int kind = -1;
  std::string body;
  std::string outcome;
};

// The dispatch server on 127.0.0.1, a free port, with one user.
class LiveServer {
 public:
  LiveServer();
  ~LiveServer();
  unsigned short port() const { return server_->port(); }
  void stop() { server_->stop(); }
  // SendReq calls logged since the last call of this function.
  std::vector<SentRequest> newRequests();
  // Writes (kind 1) among newRequests().
  std::vector<SentRequest> newWrites();

 private:
  TempDir dir_;
  std::unique_ptr<server::DispatchServer> server_;
  std::size_t seenLines_ = 0;
};

// A console with its windows, set up for the server's port, connected and
// authorized unless asked otherwise; monitoring stopped, so the dialogs may
// be opened.
class LiveConsole {
 public:
  explicit LiveConsole(unsigned short port, bool authorize = true, bool connect = true);
  TForm2& main() { return *console.Form2; }
  TForm3& dialog() { return *console.Form3; }
  TForm4& boilerDialog() { return *console.Form4; }
  // Opens the connection again after a disconnect, authorized again.
  void reconnect();

  TempDir dir;
  kit::VirtualClock clock;
  ConsoleApp console{clock, dir.path()};

 private:
  void open(bool authorize);
};

}  // namespace dialogstest
