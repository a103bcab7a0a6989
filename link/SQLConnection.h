#pragma once
// The console's connection component to the dispatch server: a driver name,
// the parameter list, the connected state and the DBX connection that the
// server-method proxies are built on. "Connected" is the console's logical
// state, from a successful open until it is closed; the transport reopens a
// socket that the server dropped in between.
#include <memory>
#include <string>

#include "link/ConnectionParams.h"
#include "link/DBXConnection.h"
#include "link/Transport.h"

namespace serverlink {

class SQLConnection {
 public:
  // A null transport means the HTTP transport with its standard timeouts;
  // tests may pass a fake.
  explicit SQLConnection(std::unique_ptr<Transport> transport = nullptr);
  ~SQLConnection();
  SQLConnection(const SQLConnection&) = delete;
  SQLConnection& operator=(const SQLConnection&) = delete;

  const std::string& driverName() const { return driverName_; }
  ConnectionParams& Params() { return params_; }
  const ConnectionParams& Params() const { return params_; }

  bool connected() const { return dbx_.open_; }
  // Opening resolves HostName and connects to Port from the parameters; a
  // failure raises LinkError and leaves the connection closed. Closing drops
  // the socket and the server session. Setting the current state is a no-op.
  void setConnected(bool value);

  // The connection that proxies are constructed on; null while not connected.
  serverlink::DBXConnection* DBXConnection() { return connected() ? &dbx_ : nullptr; }

 private:
  Endpoint endpoint() const;

  std::string driverName_ = "DataSnap";
  ConnectionParams params_;
  std::unique_ptr<Transport> transport_;
  serverlink::DBXConnection dbx_;
};

}  // namespace serverlink
