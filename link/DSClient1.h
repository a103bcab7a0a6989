#pragma once
// Proxies of the dispatch server's three methods. Callers build one on the
// DBX connection of SQLConnection1 for a single call and free it right after;
// each prepares its command at its first call and reuses it after that.
#include <cstdint>
#include <memory>
#include <string>

#include "link/DBXCommand.h"
#include "link/DBXConnection.h"

namespace serverlink {

// Authorization: TClass1.Auth.
class TClass1Client {
 public:
  // Raises kit::EInvalidOperation when connection is null (not connected).
  explicit TClass1Client(DBXConnection* connection);
  ~TClass1Client();
  TClass1Client(const TClass1Client&) = delete;
  TClass1Client& operator=(const TClass1Client&) = delete;

  // kind is always 0; the answer is the server's authorization text.
  std::string Auth(const std::string& login, const std::string& password, std::int32_t kind);

 private:
  DBXConnection* connection_;
  std::unique_ptr<DBXCommand> command_;
};

// Reads and writes of controller objects: TSendRequest.SendReq.
class TSendRequestClient {
 public:
  // Raises kit::EInvalidOperation when connection is null (not connected).
  explicit TSendRequestClient(DBXConnection* connection);
  ~TSendRequestClient();
  TSendRequestClient(const TSendRequestClient&) = delete;
  TSendRequestClient& operator=(const TSendRequestClient&) = delete;

  // kind 0 reads (empty body), 1 writes the JSON body.
  std::string SendReq(const std::string& request, const std::string& body, std::int32_t kind);

 private:
  DBXConnection* connection_;
  std::unique_ptr<DBXCommand> command_;
};

// The session's last reply: TGetResponse.GetResp.
class TGetResponseClient {
 public:
  // Raises kit::EInvalidOperation when connection is null (not connected).
  explicit TGetResponseClient(DBXConnection* connection);
  ~TGetResponseClient();
  TGetResponseClient(const TGetResponseClient&) = delete;
  TGetResponseClient& operator=(const TGetResponseClient&) = delete;

  std::string GetResp();

 private:
  DBXConnection* connection_;
  std::unique_ptr<DBXCommand> command_;
};

}  // namespace serverlink
