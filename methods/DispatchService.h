#pragma once
#include "audit/AuditLog.h"
#include "auth/AuthLimiter.h"
#include "auth/AuthVerifier.h"
#include "auth/SessionStore.h"
#include "auth/UserStore.h"
#include "config/DispatchConfig.h"
#include "gateway/ControllerGateway.h"
#include "http/Http.h"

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
                  AuthVerifier& verifier);

  void handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) override;
  // The request names a session authorized for a login.
  bool authorized(const Request& request) override;

  // A checked call's three parameters (none for GetResp).
  struct Parameters {
    std::string first;
    std::string second;
    nlohmann::json kind;  // a whole number, as sent
  };

 private:
  struct Call {
    AuditEntry audit;
    std::string address;         // the peer's address, without the port
    std::string session;         // the id; the audit entry has only its fingerprint
    std::string sessionLogin;    // what the session is authorized for, "" for nothing
    std::string unknownSession;  // the id the call named when it was unknown or expired
    bool mustAudit = false;      // logged whatever the policy for reads
    bool reserved = false;       // holds a place in the audit queue
    // A login checked or a write handed on: logged whatever the rate. Other refused calls
    // are logged within their address's budget.
    bool carriedOut = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  };

  // handle's work, answering through reply, at most once.
  void serve(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting);
  // The call's session, a new one when it named none or an unknown one; false at the cap.
  bool openSession(const Request& request, Call& call);
  void auth(Call call, Parameters params, Reply reply, Waiting waiting);
  // Answers through reply once the controller has; throws for a call refused before that.
  void sendReq(Call& call, Parameters params, const Reply& reply);
  void failed(Call& call, const std::exception& e, const Reply& reply);
  void finish(Call& call, Response response, const Reply& reply);
  void record(Call& call);

  const DispatchConfig& config_;
  const UserStore& users_;
  ControllerGateway& gateway_;
  SessionStore& sessions_;
  AuthLimiter& limiter_;
  AuditLog& audit_;
  AuthVerifier& verifier_;
};

}  // namespace server
