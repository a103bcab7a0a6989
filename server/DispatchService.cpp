#include "server/DispatchService.h"

#include "server/RequestText.h"
#include "sim/Objects.h"

#include <algorithm>
#include <stdexcept>

namespace server {
namespace {

// Both outcomes of Auth travel as an ordinary result with status 200, so the text alone tells a
// client whether the login worked.
const std::string kAuthorized = "АВТОРИЗАЦИЯ ПРОЙДЕНА";
const std::string kRefused = "АВТОРИЗАЦИЯ НЕ ПРОЙДЕНА";

// A new value needs a branch in route, its own shape in parameters and a case in handle's switch;
// without the case the call would be answered "ok" with an empty result.
enum class Method { Auth, SendReq, GetResp };

// A call answered with another status than 200/500: unknown address, expired session.
struct HttpError : std::runtime_error {
  HttpError(http::status s, std::string k, const std::string& text)
      : std::runtime_error(text), status(s), key(std::move(k)) {}
  http::status status;
  // The member name under which the text appears in the JSON reply: "error", or "SessionExpired"
  // for a session that is gone.
  std::string key;
};

// "/datasnap/rest/TSendRequest/%22SendReq%22/" -> SendReq; the quotes and the final slash
// are optional.
Method route(const Request& request, std::string& name) {
  constexpr std::string_view kPrefix = "/datasnap/rest/";
  std::string_view path = toStd(request.target());
  // Without a '?' find gives npos, and substr then keeps the whole path.
  path = path.substr(0, path.find('?'));
  if (path.substr(0, kPrefix.size()) != kPrefix) {
    throw HttpError(http::status::not_found, "error",
                    "unknown address; server methods are under /datasnap/rest/");
  }
  path.remove_prefix(kPrefix.size());
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.find('/');
  const std::string_view cls = path.substr(0, slash);
  std::string_view method = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  // The size test keeps a lone quote from counting as both the opening and the closing one, which
  // would make the length below wrap around. "%22SendReq%22" has 13 characters and loses 3 at each
  // end, leaving "SendReq".
  for (const std::string_view quote : {"%22", "\""}) {
    if (method.size() >= 2 * quote.size() && method.starts_with(quote) && method.ends_with(quote)) {
      method = method.substr(quote.size(), method.size() - 2 * quote.size());
    }
  }
  // Set before the checks below, so that the audit entry names the method even when the call is
  // refused as unknown or as not a POST.
  name = std::string(cls) + "." + std::string(method);
  Method m;
  if (cls == "TClass1" && method == "Auth") {
    m = Method::Auth;
  } else if (cls == "TSendRequest" && method == "SendReq") {
    m = Method::SendReq;
  } else if (cls == "TGetResponse" && method == "GetResp") {
    m = Method::GetResp;
  } else {
    throw HttpError(http::status::not_found, "error",
                    "unknown server method; known: TClass1.Auth, TSendRequest.SendReq, "
                    "TGetResponse.GetResp");
  }
  // Tested after the name, so an unknown method gives 404 whatever the verb, and 405 means that
  // the address itself was right.
  if (request.method() != http::verb::post) {
    throw HttpError(http::status::method_not_allowed, "error",
                    "server methods are called with POST");
  }
  return m;
}

// The session id of "Pragma: dssession=<id>[,dssessionexpires=<ms>]", or "".
std::string pragmaSession(std::string_view pragma) {
  constexpr std::string_view kKey = "dssession=";
  while (!pragma.empty()) {
    const auto comma = pragma.find(',');
    std::string_view item = pragma.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // The first match wins. An empty value reads like a missing header, and openSession then
    // creates a new session.
    if (item.starts_with(kKey)) return std::string(item.substr(kKey.size()));
    if (comma == std::string_view::npos) break;
    pragma.remove_prefix(comma + 1);
  }
  return {};
}

// The positional parameters; the texts never quote their values, which may be a password.
nlohmann::json parameters(const std::string& body, Method method) {
  // Only GetResp may come without a body; for the other methods an empty one fails to parse and is
  // refused below.
  if (method == Method::GetResp && body.empty()) return nlohmann::json::array();
  // Parsing without exceptions yields a discarded value for bad JSON. The library's own exception
  // text could quote part of the body, and with it a password.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  // The order matters: operator[] on a const object requires the key to exist, so contains has to
  // come first.
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("_parameters") ||
      !parsed["_parameters"].is_array()) {
    throw std::invalid_argument(R"(request body must be {"_parameters":[...]})");
  }
  const auto& params = parsed["_parameters"];
  if (method == Method::GetResp) {
    if (!params.empty()) throw std::invalid_argument("GetResp takes no parameters");
    return params;
  }
  // The size is tested first because indexing a const array past its end is undefined. A kind
  // written as 1.0 is a floating-point number to the library and is refused.
  const bool shaped = params.size() == 3 && params[0].is_string() && params[1].is_string() &&
                      params[2].is_number_integer();
  if (!shaped) {
    throw std::invalid_argument(method == Method::Auth
                                    ? "Auth takes three parameters: login and password as "
                                      "texts, kind as a whole number"
                                    : "SendReq takes three parameters: request text and body "
                                      "as texts, kind as a whole number");
  }
  return params;
}

// The result is wrapped in a one-element array, as in {"result":["text"]}. Bytes that are not
// UTF-8 are replaced, since dump would otherwise throw on them.
Response resultResponse(const std::string& text) {
  return jsonResponse(http::status::ok,
                      nlohmann::json{{"result", nlohmann::json::array({text})}}.dump(
                          -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// For a write to 'k2' from a session of 'k1' the text names both logins; for a session without a
// login the last part is left out.
std::string accessError(const char* action, const std::string& controller,
                        const std::string& sessionLogin) {
  return std::string(action) + " controller '" + controller +
         "' needs a session authorized for it (call Auth first)" +
         (sessionLogin.empty() ? "" : "; this session is authorized for '" + sessionLogin + "'");
}

}  // namespace

// Only references are kept, so everything passed here must outlive the service and the password
// checks still queued in the pool.
DispatchService::DispatchService(const DispatchConfig& config, const UserStore& users,
                                 ControllerGateway& gateway, SessionStore& sessions,
                                 AuthLimiter& limiter, AuditLog& audit, net::thread_pool& authPool)
    : config_(config),
      users_(users),
      gateway_(gateway),
      sessions_(sessions),
      limiter_(limiter),
      audit_(audit),
      authPool_(authPool) {}

// The session is opened before the parameters are parsed, so a call with a malformed body still
// gets its session id back in the reply. A failure in route comes before that, and its reply
// carries no session.
void DispatchService::handle(Request request, const tcp::endpoint& peer, Reply reply) {
  Call call;
  call.audit.peer = peer.address().to_string() + ":" + std::to_string(peer.port());
  try {
    const Method method = route(request, call.audit.method);
    openSession(request, call);
    const auto params = parameters(request.body(), method);
    std::string result;
    switch (method) {
      case Method::Auth:
        // auth takes over the call and the reply and finishes them itself, possibly after this
        // function has returned, so nothing may touch either afterwards.
        return auth(std::move(call), peer.address().to_string(), params, std::move(reply));
      case Method::SendReq:
        result = sendReq(call, params);
        break;
      case Method::GetResp:
        result = sessions_.lastReply(call.audit.session);
        break;
    }
    call.audit.outcome = "ok";
    // HttpError must be caught before std::exception, its base class, or its status and key would
    // be lost and the reply would be a plain 500.
    finish(call, resultResponse(result), reply);
  } catch (const HttpError& e) {
    call.audit.outcome = e.status == http::status::forbidden ? "expired" : "error";
    call.audit.error = e.what();
    finish(call,
           jsonResponse(e.status, nlohmann::json{{e.key, e.what()}}.dump(
                                      -1, ' ', false, nlohmann::json::error_handler_t::replace)),
           reply);
  } catch (const std::exception& e) {
    call.audit.outcome = "error";
    call.audit.error = e.what();
    finish(call, errorResponse(http::status::internal_server_error, e.what()), reply);
  }
}

void DispatchService::openSession(const Request& request, Call& call) {
  const std::string id = pragmaSession(toStd(request[http::field::pragma]));
  if (id.empty()) {
    call.audit.session = sessions_.create();
    return;
  }
  const auto login = sessions_.touch(id);
  if (!login) {
    throw HttpError(http::status::forbidden, "SessionExpired",
                    "Session " + id.substr(0, 64) + " is not found or has expired");
  }
  call.audit.session = id;
  call.audit.login = *login;
}

void DispatchService::auth(Call call, std::string address, const nlohmann::json& params,
                           Reply reply) {
  const std::string login = params[0].get<std::string>();
  call.audit.login = login;
  // A refused login also ends the authorization the session had before. The client sees the same
  // text for "refused" and "locked"; only the audit entry tells them apart. The lambda holds
  // references to locals, so it may run only before call and reply are moved into the task below.
  const auto refuse = [&](const char* outcome) {
    sessions_.deauthorize(call.audit.session);
    call.audit.outcome = outcome;
    finish(call, resultResponse(kRefused), reply);
  };
  if (!users_.contains(login)) return refuse("refused");
  if (limiter_.locked(login, address, AuthLimiter::Clock::now())) return refuse("locked");
  // argon2id takes about 0.15 s and 64 MiB here: on an I/O thread that would stall every
  // connection served by it. One verifier thread keeps the I/O threads free and bounds the
  // memory; logins queue behind each other, which only a flood of them would notice.
  net::post(authPool_,
            [this, call = std::move(call), address = std::move(address), login,
             password = params[1].get<std::string>(), reply = std::move(reply)]() mutable {
              try {
                const bool ok = users_.verify(login, password);
                if (ok) {
                  limiter_.accepted(login, address);
                  sessions_.authorize(call.audit.session, login);
                } else {
                  limiter_.refused(login, address, AuthLimiter::Clock::now());
                  sessions_.deauthorize(call.audit.session);
                }
                call.audit.outcome = ok ? "authorized" : "refused";
                finish(call, resultResponse(ok ? kAuthorized : kRefused), reply);
              } catch (const std::exception& e) {
                // The verifier thread must not die: answer the error instead.
                call.audit.outcome = "error";
                call.audit.error = e.what();
                finish(call, errorResponse(http::status::internal_server_error, e.what()), reply);
              }
            });
}

// Checks run from the kind through the request text and access to the controller's existence; a
// failed one throws, and handle turns that into a 500 reply with the text.
std::string DispatchService::sendReq(Call& call, const nlohmann::json& params) {
  const std::string& session = call.audit.session;
  const std::string sessionLogin = call.audit.login;
  // Recorded before any check, so that the audit entry of a refused request shows what was asked.
  call.audit.request = params[0].get<std::string>();
  call.audit.body = params[1].get<std::string>();
  const auto kind = params[2].get<long long>();
  // Only the audit copy is clamped: 5000000000 is logged as 1000 and -7 as -1. The test below uses
  // the full value, which a narrowing cast could have turned into a valid kind.
  call.audit.kind = static_cast<int>(std::clamp(kind, -1LL, 1000LL));
  if (kind != 0 && kind != 1) {
    throw std::invalid_argument("request kind must be 0 (read) or 1 (write), got " +
                                std::to_string(kind));
  }
  const RequestText target = parseRequestText(call.audit.request);
  // A session without a login has an empty sessionLogin, which matches no named controller. Access
  // is decided before existence, so a refused caller gets the same text whether or not the
  // controller exists.
  if (kind == 1 && sessionLogin != target.login) {
    throw std::invalid_argument(accessError("writing to", target.login, sessionLogin));
  }
  if (kind == 0 && !config_.anonymousRead && sessionLogin != target.login) {
    throw std::invalid_argument(accessError("reading from", target.login, sessionLogin));
  }
  if (!gateway_.knows(target.login)) {
    throw std::invalid_argument("no controller named '" + target.login + "'");
  }
  std::string result =
      kind == 0
          ? gateway_.read(target.login, target.object, target.instance, session)
          : gateway_.write(target.login, target.object, target.instance,
                           sim::checkWriteText(target.object, target.instance, call.audit.body),
                           session);
  // Reached only on success, so after a failed request GetResp still returns the previous reply.
  // The store keeps it only for an authorized session; an anonymous one gets an empty text from
  // GetResp.
  sessions_.setLastReply(session, result);
  return result;
}

void DispatchService::finish(Call& call, Response response, const Reply& reply) {
  if (!call.audit.session.empty() && response.result() != http::status::forbidden) {
    response.set(http::field::pragma, "dssession=" + call.audit.session + ",dssessionexpires=" +
                                          std::to_string(sessions_.expiry().count()));
  }
  // For Auth this includes the time spent waiting for the verifier thread.
  call.audit.durationMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - call.start)
          .count();
  // The entry goes to the audit log before the reply is handed over, so a client holding an answer
  // has already been passed to the log.
  audit_.write(call.audit);
  reply(std::move(response));
}

}  // namespace server
