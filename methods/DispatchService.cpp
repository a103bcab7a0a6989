#include "methods/DispatchService.h"

#include "http/ShownText.h"
#include "methods/CallParameters.h"
#include "methods/RequestText.h"
#include "sim/Objects.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace server {
namespace {

const std::string kAuthorized = "АВТОРИЗАЦИЯ ПРОЙДЕНА";
const std::string kRefused = "АВТОРИЗАЦИЯ НЕ ПРОЙДЕНА";
// Refused without a check, and not counted toward the lockout: the server cannot take the
// login now (check queue, sessions or audit log full).
const std::string kBusy = "АВТОРИЗАЦИЯ НЕ ПРОЙДЕНА: СЕРВЕР ПЕРЕГРУЖЕН, ПОВТОРИТЕ ПОЗЖЕ";

enum class Method { Auth, SendReq, GetResp };

// A call answered with another status than 200/500: unknown address, expired session.
struct HttpError : std::runtime_error {
  HttpError(http::status s, std::string k, const std::string& text)
      : std::runtime_error(text), status(s), key(std::move(k)) {}
  http::status status;
  std::string key;
};

// "/datasnap/rest/TSendRequest/%22SendReq%22/" -> SendReq; the quotes and the final slash
// are optional.
Method route(const Request& request, std::string& name) {
  constexpr std::string_view kPrefix = "/datasnap/rest/";
  std::string_view path = toStd(request.target());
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
  for (const std::string_view quote : {"%22", "\""}) {
    if (method.size() >= 2 * quote.size() && method.starts_with(quote) && method.ends_with(quote)) {
      method = method.substr(quote.size(), method.size() - 2 * quote.size());
    }
  }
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
    if (item.starts_with(kKey)) return std::string(item.substr(kKey.size()));
    if (comma == std::string_view::npos) break;
    pragma.remove_prefix(comma + 1);
  }
  return {};
}

// The positional parameters; the texts never quote their values, which may be a password.
DispatchService::Parameters parameters(const std::string& body, Method method) {
  DispatchService::Parameters params;
  if (method == Method::GetResp && body.empty()) return params;
  auto read = readCallParameters(body);
  if (!read.shaped) throw std::invalid_argument(R"(request body must be {"_parameters":[...]})");
  if (method == Method::GetResp) {
    if (read.count != 0) throw std::invalid_argument("GetResp takes no parameters");
    return params;
  }
  using Kind = CallParameters::Kind;
  const bool shaped = read.count == 3 && read.elements[0].kind == Kind::Text &&
                      read.elements[1].kind == Kind::Text && read.elements[2].kind == Kind::Integer;
  if (!shaped) {
    throw std::invalid_argument(method == Method::Auth
                                    ? "Auth takes three parameters: login and password as "
                                      "texts, kind as a whole number"
                                    : "SendReq takes three parameters: request text and body "
                                      "as texts, kind as a whole number");
  }
  params.first = std::move(read.elements[0].text);
  params.second = std::move(read.elements[1].text);
  params.kind = std::move(read.elements[2].number);
  return params;
}

// The console shows this text to its operator, so it is in the operator's language.
std::string accessError(const char* action, const std::string& controller,
                        const std::string& sessionLogin) {
  return std::string(action) + " " + quotedText(controller) +
         ": нужна авторизация (введите пароль этого контроллера)" +
         (sessionLogin.empty() ? "" : "; сеанс авторизован для '" + sessionLogin + "'");
}

}  // namespace

DispatchService::DispatchService(const DispatchConfig& config, const UserStore& users,
                                 ControllerGateway& gateway, SessionStore& sessions,
                                 AuthLimiter& limiter, AuditLog& audit, AuthVerifier& verifier)
    : config_(config),
      users_(users),
      gateway_(gateway),
      sessions_(sessions),
      limiter_(limiter),
      audit_(audit),
      verifier_(verifier) {}

void DispatchService::handle(Request request, const tcp::endpoint& peer, Reply reply,
                             Waiting waiting) {
  // The connection takes one answer a call. A call that fails after its answer went out (the
  // gateway answers on this thread, the connection fails taking the answer) goes down the
  // error path, which records it and must send nothing more.
  const auto sent = std::make_shared<std::atomic<bool>>(false);
  Reply once = [reply = std::move(reply), sent](Response response) {
    if (!sent->exchange(true)) reply(std::move(response));
  };
  // A failure before the answer is answered here; one after it, only said.
  auto guarded = [this, peer, once = std::move(once), sent](Request call, Waiting wait) mutable {
    try {
      serve(std::move(call), peer, once, std::move(wait));
    } catch (const std::exception& e) {
      if (!sent->load()) return once(errorResponse(http::status::internal_server_error, e.what()));
      std::cerr << "kaldora-dispatchd: a call failed after it was answered: " << e.what()
                << std::endl;
    }
  };
  // A session another server authorized (or this one, before a restart) is fetched from the
  // shared sessions first, off this thread; the call goes on once it is here.
  if (const std::string id = pragmaSession(toStd(request[http::field::pragma]));
      !id.empty() && sessions_.mayRecall(id)) {
    auto call = std::make_shared<Request>(std::move(request));
    return sessions_.recall(
        id, [call, guarded = std::move(guarded), waiting = std::move(waiting)]() mutable {
          guarded(std::move(*call), std::move(waiting));
        });
  }
  guarded(std::move(request), std::move(waiting));
}

void DispatchService::serve(Request request, const tcp::endpoint& peer, Reply reply,
                            Waiting waiting) {
  Call call;
  call.address = peer.address().to_string();
  call.audit.peer = call.address + ":" + std::to_string(peer.port());
  try {
    const Method method = route(request, call.audit.method);
    if (!openSession(request, call)) {
      if (method == Method::Auth) {
        call.audit.outcome = "busy";
        call.mustAudit = true;
        return finish(call, resultResponse(kBusy), reply);
      }
      throw HttpError(http::status::service_unavailable, "error",
                      "the server is busy (too many sessions); try again later");
    }
    auto params = parameters(request.body(), method);
    switch (method) {
      case Method::Auth:
        return auth(std::move(call), std::move(params), std::move(reply), std::move(waiting));
      case Method::SendReq:
        return sendReq(call, std::move(params), reply);
      case Method::GetResp:
        call.audit.outcome = "ok";
        return finish(call, resultResponse(sessions_.lastReply(call.session)), reply);
    }
  } catch (const HttpError& e) {
    call.audit.outcome = e.status == http::status::forbidden ? "expired" : "error";
    call.audit.error = e.what();
    call.mustAudit = true;
    finish(call,
           jsonResponse(e.status, nlohmann::json{{e.key, shownText(e.what(), 512)}}.dump(
                                      -1, ' ', false, nlohmann::json::error_handler_t::replace)),
           reply);
  } catch (const std::exception& e) {
    failed(call, e, reply);
  }
}

bool DispatchService::authorized(const Request& request) {
  const std::string id = pragmaSession(toStd(request[http::field::pragma]));
  if (id.empty()) return false;
  const auto login = sessions_.touch(id);  // as the call itself does next
  return login && !login->empty();
}

void DispatchService::failed(Call& call, const std::exception& e, const Reply& reply) {
  call.audit.outcome = "error";
  call.audit.error = e.what();
  call.mustAudit = true;
  finish(call, errorResponse(http::status::internal_server_error, e.what()), reply);
}

bool DispatchService::openSession(const Request& request, Call& call) {
  const std::string id = pragmaSession(toStd(request[http::field::pragma]));
  if (!id.empty()) {
    if (const auto login = sessions_.touch(id)) {
      call.session = id;
      call.sessionLogin = *login;
      call.audit.login = *login;
      return true;
    }
    // Anything but a write carries on in a fresh session: a console that paused past the
    // idle sweep must not fall into the server-lost state.
    call.unknownSession = shownText(id, 64);
  }
  auto created = sessions_.create(call.address);
  const auto logSession = [&](const std::string& session, const char* outcome, std::string peer) {
    AuditEntry entry;
    entry.peer = std::move(peer);
    entry.session = sessionFingerprint(session);
    entry.method = "session";
    entry.outcome = outcome;
    audit_.writeLimited(call.address, std::move(entry));
  };
  // A never-authorized session of this address or prefix (or the table's least recently used
  // one) made room: it ends as an expired one does.
  for (const std::string& gone : created.evicted) {
    gateway_.endSession(gone);
    logSession(gone, "evicted", {});
  }
  if (created.id.empty()) return false;
  call.session = std::move(created.id);
  logSession(call.session, "created", call.audit.peer);
  return true;
}

void DispatchService::auth(Call call, Parameters params, Reply reply, Waiting waiting) {
  const std::string login = std::move(params.first);
  call.audit.login = login;
  call.mustAudit = true;
  const auto refuse = [&](const char* outcome, const std::string& text) {
    if (text == kRefused) sessions_.deauthorize(call.session);
    call.audit.outcome = outcome;
    finish(call, resultResponse(text), reply);
  };
  // A login that cannot be recorded is not checked.
  if (!audit_.reserve()) return refuse("busy", kBusy);
  call.reserved = true;
  try {
    checkLogin(login);
  } catch (const std::invalid_argument&) {
    call.audit.login = shownText(login, 64);
    return refuse("refused", kRefused);
  }
  const std::string password = std::move(params.second);
  if (password.size() > kMaxPasswordBytes) return refuse("refused", kRefused);
  if (const auto admission = limiter_.admit(login, call.address, AuthLimiter::Clock::now());
      !admission) {
    // Locked: this login from this address, told as a wrong password. Throttled: too many
    // refusals from this address or its prefix, whatever the login; retrying later helps.
    return admission.refusal == AuthLimiter::Admission::Refusal::Locked
               ? refuse("locked", kRefused)
               : refuse("throttled", kBusy);
  }
  auto shared = std::make_shared<Call>(std::move(call));
  AuthVerifier::Job job;
  job.waiting = std::move(waiting);
  job.check = [this, shared, login, password, reply]() mutable {
    Call& c = *shared;
    c.carriedOut = true;
    try {
      // The other servers' refusals count too: asked here, off the I/O threads.
      if (const auto ledger = limiter_.confirm(login, c.address); !ledger) {
        c.audit.outcome =
            ledger.refusal == AuthLimiter::Admission::Refusal::Locked ? "locked" : "throttled";
        sessions_.deauthorize(c.session);
        c.sessionLogin.clear();
        return finish(
            c,
            resultResponse(ledger.refusal == AuthLimiter::Admission::Refusal::Locked ? kRefused
                                                                                     : kBusy),
            reply);
      }
      // A supervisor names no controller, so the server methods never authorize one.
      const bool ok = limiter_.checked(
          login, c.address, users_.verify(login, password) && !users_.isSupervisor(login),
          AuthLimiter::Clock::now());
      c.audit.outcome = ok ? "authorized" : "refused";
      if (ok) {
        c.sessionLogin = login;
        // Answered once the other servers know the session; this thread checks the next
        // password meanwhile.
        return sessions_.authorize(c.session, login, [this, shared, reply] {
          try {
            finish(*shared, resultResponse(kAuthorized), reply);
          } catch (const std::exception& e) {
            failed(*shared, e, reply);
          }
        });
      }
      sessions_.deauthorize(c.session);
      c.sessionLogin.clear();
      finish(c, resultResponse(kRefused), reply);
    } catch (const std::exception& e) {
      c.audit.outcome = "error";
      c.audit.error = e.what();
      finish(c, errorResponse(http::status::internal_server_error, e.what()), reply);
    }
  };
  job.drop = [this, shared, login] {
    limiter_.dropped(login, shared->address);
    shared->audit.outcome = "gone";  // the client left before its turn; never checked
    record(*shared);
  };
  job.displaced = [this, shared, login, reply] {
    limiter_.dropped(login, shared->address);
    shared->audit.outcome = "busy";
    finish(*shared, resultResponse(kBusy), reply);
  };
  if (!verifier_.submit(shared->address, job)) {
    limiter_.dropped(login, shared->address);
    shared->audit.outcome = "busy";
    finish(*shared, resultResponse(kBusy), reply);
  }
}

void DispatchService::sendReq(Call& call, Parameters params, const Reply& reply) {
  const std::string& sessionLogin = call.sessionLogin;
  call.audit.request = std::move(params.first);
  call.audit.body = std::move(params.second);
  call.audit.kind = std::move(params.kind);
  if (call.audit.kind != 0 && call.audit.kind != 1) {
    throw std::invalid_argument("request kind must be 0 (read) or 1 (write), got " +
                                call.audit.kind.dump());
  }
  const bool write = call.audit.kind == 1;
  call.mustAudit = write || config_.auditReads;
  if (write && !call.unknownSession.empty()) {
    // A write needs the authorized session it names.
    throw HttpError(http::status::forbidden, "SessionExpired",
                    "Session " + call.unknownSession + " is not found or has expired");
  }
  const RequestText target = parseRequestText(call.audit.request);
  if (write && sessionLogin != target.login) {
    throw std::invalid_argument(accessError("Запись в контроллер", target.login, sessionLogin));
  }
  if (!write && !config_.anonymousRead && sessionLogin != target.login) {
    throw std::invalid_argument(accessError("Чтение контроллера", target.login, sessionLogin));
  }
  if (!gateway_.knows(target.login)) {
    throw std::invalid_argument("no controller named " + quotedText(target.login));
  }
  sim::WriteValues values;
  if (write) {
    values = sim::checkWriteText(target.object, target.instance, call.audit.body);
    // A write is carried out only once its audit entry is sure to be written.
    if (!audit_.reserve()) {
      throw std::runtime_error(
          "the write was not carried out: the audit log cannot record it now; try again later");
    }
    call.reserved = true;
    call.carriedOut = true;
  }
  // The gateway may answer from another thread, after this returns.
  auto shared = std::make_shared<Call>(std::move(call));
  auto done = [this, shared, reply](std::exception_ptr error, std::string result) {
    Call& c = *shared;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        return failed(c, e, reply);
      }
    }
    sessions_.setLastReply(c.session, result);
    c.audit.outcome = "ok";
    finish(c, resultResponse(result), reply);
  };
  const std::string& session = shared->session;
  if (write) {
    gateway_.writeAsync(target.login, target.object, target.instance, values, session,
                        std::move(done));
  } else {
    gateway_.readAsync(target.login, target.object, target.instance, session, std::move(done));
  }
}

void DispatchService::finish(Call& call, Response response, const Reply& reply) {
  if (!call.session.empty() && response.result() != http::status::forbidden) {
    response.set(http::field::pragma,
                 "dssession=" + call.session + ",dssessionexpires=" +
                     std::to_string(sessions_.expiry(!call.sessionLogin.empty()).count()));
  }
  record(call);
  reply(std::move(response));
}

void DispatchService::record(Call& call) {
  if (!call.reserved && !call.mustAudit) return;
  // The fingerprint is a hash: only worked out for an entry that is written.
  if (!call.session.empty()) call.audit.session = sessionFingerprint(call.session);
  call.audit.durationMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - call.start)
          .count();
  // One address can send refused calls in any number: their lines are rationed.
  const bool limited = !call.carriedOut && call.audit.outcome != "ok";
  if (call.reserved) {
    call.reserved = false;
    if (!limited) return audit_.commit(std::move(call.audit));
    audit_.release();
  }
  if (limited) {
    audit_.writeLimited(call.address, std::move(call.audit));
  } else {
    audit_.tryWrite(std::move(call.audit));
  }
}

}  // namespace server
