/*
 * Reads and writes controllers' objects through an LwM2M server's REST API and gives back the
 * reply text the console reads. The work is posted to one thread running ioc_, which keeps the
 * controllers' state, the watching sessions and the server's health without locks. A read is
 * answered from the last result while that is fresh, joins a fetch under way or starts one, and
 * complete then answers all who wait. The live object's request flags are taken out of the shared
 * content and kept for each session. A failed answer goes through judge, which blames the
 * controller or the server and, when a timeout leaves it open, waits for a health probe.
 */
#include "lwm2m/RestGateway.h"

#include "controller/Objects.h"
#include "lwm2m/ObjectModel.h"
#include "sim/Reply.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <stdexcept>

namespace lwm2m {
namespace {

// Only these two bits are handled for each session; the other bits of the word stay in the shared
// content.
constexpr int kRequestFlags =
    controller::live::kClockReadFlag | controller::live::kSettingsChangedFlag;

// What the console gets when the controller cannot be read: the reply of a controller that
// does not answer, whose line count the console ignores.
std::string otherShape() { return sim::notFoundReply(); }

}  // namespace

// Throws ObjectError for a resource the object does not have or that is read-only, so such a write
// fails before anything is sent.
std::string writeBody(int object, int instance, const sim::WriteValues& values) {
  using controller::ValueKind;
  const auto& info = controller::objectInfo(object);
  nlohmann::ordered_json resources = nlohmann::ordered_json::array();
  for (const auto& v : values) {
    const auto* resource = controller::findResource(info, v.id);
    if (!resource || resource->write == controller::WriteKind::ReadOnly) {
      throw controller::ObjectError("resource " + std::to_string(v.id) + " of object " +
                                    std::to_string(object) + " cannot be written");
    }
    nlohmann::ordered_json value;
    // A Boolean goes out as JSON true or false, the other kinds as decimal text, so 61 becomes
    // "61". A kind without a case here would be sent as null, so the switch has to grow with the
    // enum.
    switch (resource->kind) {
      case ValueKind::Boolean:
        value = v.value != 0;
        break;
      case ValueKind::Integer:
      case ValueKind::TemperatureByte:
      case ValueKind::BitWord:
      case ValueKind::QuotedText:
      case ValueKind::CodedName:
        value = std::to_string(v.value);
        break;
    }
    resources.push_back({{"id", v.id},
                         {"kind", "singleResource"},
                         {"type", restType(resource->kind)},
                         {"value", std::move(value)}});
  }
  return nlohmann::ordered_json{{"id", instance}, {"kind", "instance"}, {"resources", resources}}
      .dump();
}

// The longest whole number of seconds below our own timeout, so that the server gives up first and
// can still say so: 3000 ms gives 2999 / 1000 = 2, and 3500 ms gives 3. The lower bound of 1
// applies up to 2000 ms; at 1000 ms the division alone would give 0.
long long upstreamTimeoutSeconds(std::chrono::milliseconds ours) {
  return std::max<long long>(1, (ours.count() - 1) / 1000);
}

std::string readTokenFile(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    throw std::runtime_error("cannot read --controllers-token " + file.string() + ": " +
                             std::strerror(errno));
  }
  // One permission bit for group or others is enough to refuse the file: mode 0640 fails, 0600
  // passes.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw std::runtime_error("--controllers-token " + file.string() +
                             " may be read by others; allow only its owner (chmod 600)");
  }
  std::ifstream in(file);
  std::string token;
  // Only the first line counts; what follows it is not looked at.
  if (!in || !std::getline(in, token)) {
    throw std::runtime_error("cannot read --controllers-token " + file.string());
  }
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  // An empty token has to be refused here, because RestClient takes it to mean none and would
  // leave out the Authorization header.
  if (token.empty() || token.find_first_of(" \t") != std::string::npos) {
    throw std::runtime_error("--controllers-token " + file.string() +
                             " must hold the token on its first line, without blanks");
  }
  return token;
}

// All checks that can throw come before the thread starts, as a std::thread still joinable when
// the constructor throws would end the program. The work guard keeps run from returning while
// there is nothing to do.
RestGateway::RestGateway(std::vector<std::string> controllers, const GatewayOptions& options)
    : controllers_(controllers.begin(), controllers.end()),
      fresh_(options.fresh),
      maxDepth_(options.maxDepth),
      maxConnections_(options.maxConnections),
      timeoutQuery_("timeout=" + std::to_string(upstreamTimeoutSeconds(options.timeout))),
      work_(net::make_work_guard(*ioc_)),
      watching_(options.watched) {
  ClientOptions client;
  client.base = base_ = parseBaseUrl(options.url);
  if (!options.tokenFile.empty()) client.token = readTokenFile(options.tokenFile);
  client.caFile = options.caFile;
  // Refused rather than ignored, since over plain http the file would have no effect.
  if (!client.caFile.empty() && !client.base.tls) {
    throw std::invalid_argument("--controllers-ca needs an https:// --controllers URL");
  }
  client.timeout = options.timeout;
  // The queue's wait is a budget of its own, beside the request's.
  client.queueTimeout = options.timeout;
  client.maxConnections = options.maxConnections;
  client.maxQueued = options.maxQueued;
  client.idleTimeout = options.idleTimeout;
  client_ = std::make_unique<RestClient>(*ioc_, std::move(client));
  thread_ = std::thread([this] { ioc_->run(); });
}

RestGateway::~RestGateway() { stop(); }

// Must not be called on the gateway's own thread, which would then wait for itself in join. A
// second call, such as the destructor's after an explicit stop, finds the thread joined and
// returns.
void RestGateway::stop() {
  if (!thread_.joinable()) return;
  // What still waits is dropped unanswered: the server is stopping.
  net::post(*ioc_, [this] {
    state_.clear();
    // The client is destroyed on the thread that uses it, and the context stops within the same
    // handler, so no completion can run in between and reach a client that is gone.
    client_.reset();
    ioc_->stop();
  });
  work_.reset();
  thread_.join();
  // Drops the completions still queued, and with them the connections they would answer.
  ioc_.reset();
}

bool RestGateway::knows(const std::string& login) const { return controllers_.contains(login); }

std::string RestGateway::url() const {
  const auto& base = base_;
  return (base.tls ? "https://" : "http://") + base.hostHeader + base.path;
}

// The login is encoded so that it stays one segment: "a/b" gives "/clients/a%2Fb/...", not one
// level more.
std::string RestGateway::path(const std::string& login, int object, int instance) const {
  return "/clients/" + pathSegment(login) + "/" + std::to_string(object) + "/" +
         std::to_string(instance);
}

// Drops the fault, so a caller learns of a failed read only by its text, the not-found reply;
// error is null then too.
void RestGateway::readAsync(const std::string& login, int object, int instance,
                            const std::string& session, Done done) {
  pollAsync(login, object, instance, session,
            [done = std::move(done)](std::exception_ptr error, std::string text, ReadFault) {
              done(error, std::move(text));
            });
}

void RestGateway::pollAsync(const std::string& login, int object, int instance,
                            const std::string& session, PollDone done) {
  // The server passes checked addresses only; another is the caller's fault, said here
  // rather than on the gateway's thread.
  controller::checkAddress(object, instance);
  net::post(*ioc_, [this, login, object, instance, session, done = std::move(done)]() mutable {
    // Creates the controller's entry at its first read.
    Controller& controller = state_[login];
    // Registers the session before the read is answered, so flags that this very read brings in
    // reach it too.
    if (object == controller::kLiveObject) watch(controller, login, session);
    Instance& entry = controller.instances[{object, instance}];
    // A failure counts as an answer as well: a controller that could not be read is not asked
    // again until fresh_ has passed, and its fault is told again.
    if (entry.answered && !entry.inFlight && std::chrono::steady_clock::now() - entry.at < fresh_) {
      return done(nullptr, replyFor(login, controller, entry, object, session),
                  entry.content ? ReadFault::None : entry.fault);
    }
    // Reads that arrive during a fetch are only added here, so one upstream request serves them
    // all.
    entry.waiting.push_back({session, std::move(done)});
    if (!entry.inFlight) fetch(login, object, instance);
  });
}

void RestGateway::watch(Controller& controller, const std::string& login,
                        const std::string& session) {
  // try_emplace leaves a session that already watches as it is, with the flags it has not seen
  // yet.
  const auto [it, made] = controller.watchers.try_emplace(session);
  // Each server has a poller of this name: its flags are its own.
  if (session == kPollerSession) return;
  if (made && fanout_) it->second.key = fanout_->sessionKey(session);
  // watching_ may name a login that the session watches no longer; without its watcher there, no
  // more flags are gathered for it.
  if (const auto dropped = watching_.read(session, login)) {
    state_[*dropped].watchers.erase(session);
  }
}

void RestGateway::fetch(const std::string& login, int object, int instance) {
  // Set before the request goes out, so that the next read of this instance waits instead of
  // asking again.
  state_[login].instances[{object, instance}].inFlight = true;
  ++requests_;
  client_->request(http::verb::get, path(login, object, instance) + "?" + timeoutQuery_, {},
                   [this, login, object, instance](RestClient::Answer answer) {
                     fetched(login, object, instance, std::move(answer));
                   });
}

void RestGateway::fetched(const std::string& login, int object, int instance,
                          RestClient::Answer answer) {
  auto content = readContent(controller::objectInfo(object), answer.status, answer.body, maxDepth_);
  if (content) {
    deviceAnswered();
    return complete(login, object, instance, std::move(content), ReadFault::None);
  }
  // judge may decide at once or only after a health probe. Until then inFlight stays set and
  // further reads join those waiting.
  judge(login, answer, [this, login, object, instance](ReadFault fault) {
    complete(login, object, instance, std::nullopt, fault);
  });
}

// Settles a fetch, good or failed: stores the result, stamps the time from which fresh_ counts,
// and answers everyone waiting.
void RestGateway::complete(const std::string& login, int object, int instance,
                           std::optional<Content> content, ReadFault fault) {
  Controller& controller = state_[login];
  Instance& entry = controller.instances[{object, instance}];
  entry.inFlight = false;
  entry.answered = true;
  entry.at = std::chrono::steady_clock::now();
  entry.content = std::move(content);
  entry.fault = fault;
  entry.text.clear();
  if (entry.content && object == controller::kLiveObject) {
    // Raised once by the controller, seen once by every session that watches it.
    const int word = flagWord(*entry.content);
    if (const int raised = word & kRequestFlags) {
      // Added to what each watcher has pending, so a flag not yet seen survives later reads that
      // do not raise it.
      for (auto& [session, watcher] : controller.watchers) watcher.flags |= raised;
      if (fanout_) fanout_->raised(login, raised);
    }
    // The stored content must not carry the flags, or each read answered from it would show them
    // again.
    setFlagWord(*entry.content, word & ~kRequestFlags);
  } else if (entry.content) {
    // Apart from the live object the text is the same for every session, so it is made once here;
    // the live one is made for each session in replyFor.
    entry.text = replyText(*entry.content);
  }
  // Taken out of the entry first, so that nothing a callback sets off can change the list being
  // walked.
  auto waiting = std::move(entry.waiting);
  entry.waiting.clear();
  const ReadFault told = entry.content ? ReadFault::None : fault;
  for (auto& waiter : waiting) {
    waiter.done(nullptr, replyFor(login, controller, entry, object, waiter.session), told);
  }
}

// Decides whom a failed read is held against, and keeps the server's health up to date on the way.
// Writes pass through as well, even successful ones, which reach deviceAnswered. decided may be
// called later, after the probe.
void RestGateway::judge(const std::string& login, const RestClient::Answer& answer,
                        std::function<void(ReadFault)> decided) {
  using Failure = RestClient::Failure;
  switch (answer.failure) {
    case Failure::Busy:
      // The request was never sent, so it says nothing about the server or the controller.
      return decided(ReadFault::Busy);
    case Failure::Connect:
    case Failure::Tls:
    case Failure::Broken:
      upstreamFailed(answer.error);
      return decided(ReadFault::Upstream);
    case Failure::Timeout:
    case Failure::None:
      break;
  }
  // With 504 the server itself reports that the device did not answer in time, so it counts like
  // our own deadline.
  const bool timedOut = answer.failure == Failure::Timeout || answer.status == 504;
  if (!timedOut) {
    // The other 5xx statuses and a refused token lie with the server or our access to it; no
    // controller is blamed for them.
    if (answer.status >= 500 || answer.status == 401 || answer.status == 403) {
      upstreamFailed("it answered HTTP " + std::to_string(answer.status));
      return decided(ReadFault::Upstream);
    }
    // Not registered, a device's error, an answer of another shape: the server works.
    deviceAnswered();
    return decided(ReadFault::Controller);
  }
  if (!upstreamAnswering_) return decided(ReadFault::Upstream);
  timedOut_.insert(login);
  // timedOut_ holds each login once and is emptied when a device answers. With 10 controllers 5
  // silent ones are enough, with 3 it takes 2. A single controller can never reach 2, so there the
  // probe has to decide.
  if (timedOut_.size() >= std::max<std::size_t>(2, controllers_.size() / 2)) {
    upstreamFailed("every endpoint times out", true);
    return decided(ReadFault::Upstream);
  }
  // Another endpoint answered while this one was asked: this one is silent, not the server.
  if (lastDeviceAnswer_ > answer.started) return decided(ReadFault::Controller);
  // Kept until the probe returns; timeouts that come in meanwhile share its result.
  undecided_.push_back(std::move(decided));
  probeHealth();
}

// GET /clients, past the queue: the server answers it without asking a device.
void RestGateway::probeHealth() {
  if (probing_) return;
  probing_ = true;
  ++requests_;
  client_->request(
      http::verb::get, "/clients", {},
      [this](RestClient::Answer answer) {
        probing_ = false;
        const bool alive = answer.status == 200;
        // A 200 here proves that the server answers, not that it reaches devices, so an outage
        // declared by timeouts is not lifted by it.
        if (alive && !downByTimeouts_) {
          upstreamBack();
        } else if (!alive) {
          upstreamFailed(answer.status == 0
                             ? answer.error
                             : "GET /clients answered HTTP " + std::to_string(answer.status));
        }
        // Taken out before the verdicts are given, so that a new timeout starts a list of its own.
        auto undecided = std::move(undecided_);
        undecided_.clear();
        const auto fault = upstreamAnswering_ ? ReadFault::Controller : ReadFault::Upstream;
        for (auto& decided : undecided) decided(fault);
      },
      /*urgent=*/true);
}

// Called for a device's errors too, since they also show that the server reached an answer. The
// time lets judge clear the server when another controller times out, and the count of silent ones
// starts over.
void RestGateway::deviceAnswered() {
  lastDeviceAnswer_ = std::chrono::steady_clock::now();
  timedOut_.clear();
  upstreamBack();
}

void RestGateway::upstreamFailed(const std::string& why, bool byTimeouts) {
  if (byTimeouts) downByTimeouts_ = true;
  // Only the change is logged, so a long outage gives one line however many reads fail.
  if (!upstreamAnswering_) return;
  upstreamAnswering_ = false;
  answering_ = false;
  std::cerr << "kaldora-dispatchd: warning: the LwM2M server at " << url() << " does not answer ("
            << why << "); its controllers' reads are not held against them until it does"
            << std::endl;
}

void RestGateway::upstreamBack() {
  // Cleared even when the server already counts as answering, so the mark cannot outlast the
  // outage it belongs to.
  downByTimeouts_ = false;
  if (upstreamAnswering_) return;
  upstreamAnswering_ = true;
  answering_ = true;
  std::cerr << "kaldora-dispatchd: the LwM2M server at " << url() << " answers again" << std::endl;
}

// Makes one session's text, and for the live object uses up that session's pending flags. When A
// and B watch, A's read takes the flags from A only, and B still gets them with its own.
std::string RestGateway::replyFor(const std::string& login, Controller& controller,
                                  const Instance& entry, int object, const std::string& session) {
  // Returns before the flags are touched, so a failed read does not use them up.
  if (!entry.content) return otherShape();
  if (object != controller::kLiveObject) return entry.text;
  // A copy, because the entry's content is shared and must stay free of one session's flags.
  Content content = *entry.content;
  int flags = 0;
  if (const auto it = controller.watchers.find(session); it != controller.watchers.end()) {
    flags = std::exchange(it->second.flags, 0);
    if (flags && fanout_ && !it->second.key.empty()) fanout_->seen(it->second.key, login, flags);
  }
  setFlagWord(content, flagWord(content) | flags);
  return replyText(content);
}

// The body is built on the caller's thread, so an ObjectError from writeBody reaches the caller
// directly and nothing is posted.
void RestGateway::writeAsync(const std::string& login, int object, int instance,
                             const sim::WriteValues& values, const std::string& /*session*/,
                             Done done) {
  // Made from the checked values, never the console's text: an upstream may read a text the
  // check read otherwise (a member given twice).
  std::string body = writeBody(object, instance, values);
  // changedReply needs only the ids of what was written, so the values themselves are not carried
  // along.
  std::vector<int> ids;
  for (const auto& v : values) ids.push_back(v.id);
  net::post(*ioc_, [this, login, object, instance, body = std::move(body), ids = std::move(ids),
                    done = std::move(done)]() mutable {
    ++requests_;
    // A PUT without replace=false replaces the whole instance: the device would drop or reset
    // what the body leaves out.
    client_->request(http::verb::put,
                     path(login, object, instance) + "?replace=false&" + timeoutQuery_,
                     std::move(body),
                     [this, login, object, instance, ids = std::move(ids),
                      done = std::move(done)](RestClient::Answer answer) {
                       // Said on stderr only; a write is the console's, not the history's.
                       judge(login, answer, [](ReadFault) {});
                       // The next reads ask the controller again, whatever the answer said.
                       for (auto& [key, entry] : state_[login].instances) entry.answered = false;
                       // The console's result line, as the built-in simulator writes it; a write
                       // the device refused or that got no answer, as a controller that does not
                       // answer.
                       done(nullptr, writeChanged(answer.status, answer.body, maxDepth_)
                                         ? sim::changedReply(object, instance, ids)
                                         : otherShape());
                     });
  });
}

// Null ends the sharing and empties the keys. The change is posted, so the former fanout may still
// be called until it has run and must live that long.
void RestGateway::shareFlags(server::FlagFanout* fanout) {
  net::post(*ioc_, [this, fanout] {
    fanout_ = fanout;
    // Sessions already watching get their keys now.
    for (auto& [login, controller] : state_) {
      for (auto& [session, watcher] : controller.watchers) {
        watcher.key = fanout && session != kPollerSession ? fanout->sessionKey(session) : "";
      }
    }
  });
}

// Takes over flags raised outside this gateway. It does not call fanout_, so they are not sent
// round again.
void RestGateway::raisedElsewhere(const std::string& login, int flags) {
  flags &= kRequestFlags;
  if (!flags || !knows(login)) return;
  net::post(*ioc_, [this, login, flags] {
    // find rather than [], so a login nobody has read here gets no entry.
    const auto it = state_.find(login);
    if (it == state_.end()) return;
    for (auto& [session, watcher] : it->second.watchers) watcher.flags |= flags;
  });
}

void RestGateway::seenElsewhere(const std::string& sessionKey, const std::string& login,
                                int flags) {
  flags &= kRequestFlags;
  // Watchers without a key, the poller's among them, hold an empty one, so an empty sessionKey
  // would match them all.
  if (!flags || sessionKey.empty() || !knows(login)) return;
  net::post(*ioc_, [this, sessionKey, login, flags] {
    const auto it = state_.find(login);
    if (it == state_.end()) return;
    for (auto& [session, watcher] : it->second.watchers) {
      // Clears only the flags that were seen; another one still pending stays.
      if (watcher.key == sessionKey) watcher.flags &= ~flags;
    }
  });
}

// The poller is never entered in watching_, so ending a session by its name leaves its watchers in
// place.
void RestGateway::endSession(const std::string& session) {
  net::post(*ioc_, [this, session] {
    for (const auto& login : watching_.end(session)) state_[login].watchers.erase(session);
  });
}

namespace {

// The synchronous calls, for threads that may wait: never the gateway's own.
template <class Start>
std::string waitFor(Start start) {
  // The callback refers to this local promise, which works because get holds the function here
  // until the callback has set it. get also throws again what came as error.
  std::promise<std::string> promise;
  auto answer = promise.get_future();
  start([&promise](std::exception_ptr error, std::string text) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value(std::move(text));
    }
  });
  return answer.get();
}

}  // namespace

std::string RestGateway::read(const std::string& login, int object, int instance,
                              const std::string& session) {
  return waitFor([&](Done done) { readAsync(login, object, instance, session, std::move(done)); });
}

std::string RestGateway::write(const std::string& login, int object, int instance,
                               const sim::WriteValues& values, const std::string& session) {
  return waitFor(
      [&](Done done) { writeAsync(login, object, instance, values, session, std::move(done)); });
}

// Asks for the same path as probeHealth, but takes its turn in the queue and tells the caller what
// is wrong; an empty problem means a 200.
void RestGateway::probe(std::function<void(std::string problem)> done) {
  net::post(*ioc_, [this, done = std::move(done)]() mutable {
    ++requests_;
    client_->request(
        http::verb::get, "/clients", {}, [this, done = std::move(done)](RestClient::Answer answer) {
          if (answer.status == 200) {
            // Unlike the 200 in probeHealth, this one also lifts an outage declared by timeouts.
            upstreamBack();
            return done({});
          }
          const std::string problem = answer.status == 0
                                          ? answer.error
                                          : "it answered HTTP " + std::to_string(answer.status);
          upstreamFailed(problem);
          done(problem);
        });
  });
}

}  // namespace lwm2m
