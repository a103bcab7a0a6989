#pragma once
#include "server/AuditLog.h"
#include "server/AuthLimiter.h"
#include "server/ControllerGateway.h"
#include "server/DispatchConfig.h"
#include "server/Http.h"
#include "server/SessionStore.h"
#include "server/UserStore.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace server {

// The three server methods the console calls, in the REST shape
// POST /datasnap/rest/<Class>/%22<Method>%22/ with {"_parameters":[...]}:
// TClass1.Auth(login, password, kind), TSendRequest.SendReq(requestText, body, kind),
// TGetResponse.GetResp(). Sessions travel in the Pragma header.
class DispatchService : public HttpHandler {
 public:
  DispatchService(const DispatchConfig& config, const UserStore& users, ControllerGateway& gateway,
                  SessionStore& sessions, AuthLimiter& limiter, AuditLog& audit,
                  net::thread_pool& authPool);

  void handle(Request request, const tcp::endpoint& peer, Reply reply) override;

 private:
  struct Call {
    AuditEntry audit;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  };

  void openSession(const Request& request, Call& call);
  void auth(Call call, std::string address, const nlohmann::json& params, Reply reply);
  std::string sendReq(Call& call, const nlohmann::json& params);
  void finish(Call& call, Response response, const Reply& reply);

  const DispatchConfig& config_;
  const UserStore& users_;
  ControllerGateway& gateway_;
  SessionStore& sessions_;
  AuthLimiter& limiter_;
  AuditLog& audit_;
  net::thread_pool& authPool_;
};

}  // namespace server
