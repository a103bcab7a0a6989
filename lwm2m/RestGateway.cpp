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

constexpr int kRequestFlags =
    controller::live::kClockReadFlag | controller::live::kSettingsChangedFlag;

// What the console gets when the controller cannot be read: the reply of a controller that
// does not answer, whose line count the console ignores.
std::string otherShape() { return sim::notFoundReply(); }

}  // namespace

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

long long upstreamTimeoutSeconds(std::chrono::milliseconds ours) {
  return std::max<long long>(1, (ours.count() - 1) / 1000);
}

std::string readTokenFile(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    throw std::runtime_error("cannot read --controllers-token " + file.string() + ": " +
                             std::strerror(errno));
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw std::runtime_error("--controllers-token " + file.string() +
                             " may be read by others; allow only its owner (chmod 600)");
  }
  std::ifstream in(file);
  std::string token;
  if (!in || !std::getline(in, token)) {
    throw std::runtime_error("cannot read --controllers-token " + file.string());
  }
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty() || token.find_first_of(" \t") != std::string::npos) {
    throw std::runtime_error("--controllers-token " + file.string() +
                             " must hold the token on its first line, without blanks");
  }
  return token;
}

RestGateway::RestGateway(std::vector<std::string> controllers, const GatewayOptions& options)
    : controllers_(controllers.begin(), controllers.end()),
      fresh_(options.fresh),
      maxDepth_(options.maxDepth),
      timeoutQuery_("timeout=" + std::to_string(upstreamTimeoutSeconds(options.timeout))),
      work_(net::make_work_guard(*ioc_)),
      watching_(options.watched) {
  ClientOptions client;
  client.base = base_ = parseBaseUrl(options.url);
  if (!options.tokenFile.empty()) client.token = readTokenFile(options.tokenFile);
  client.caFile = options.caFile;
  if (!client.caFile.empty() && !client.base.tls) {
    throw std::invalid_argument("--controllers-ca needs an https:// --controllers URL");
  }
  client.timeout = options.timeout;
  client.maxConnections = options.maxConnections;
  client_ = std::make_unique<RestClient>(*ioc_, std::move(client));
  thread_ = std::thread([this] { ioc_->run(); });
}

RestGateway::~RestGateway() { stop(); }

void RestGateway::stop() {
  if (!thread_.joinable()) return;
  // What still waits is dropped unanswered: the server is stopping.
  net::post(*ioc_, [this] {
    state_.clear();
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

std::string RestGateway::path(const std::string& login, int object, int instance) const {
  return "/clients/" + pathSegment(login) + "/" + std::to_string(object) + "/" +
         std::to_string(instance);
}

void RestGateway::readAsync(const std::string& login, int object, int instance,
                            const std::string& session, Done done) {
  // The server passes checked addresses only; another is the caller's fault, said here
  // rather than on the gateway's thread.
  controller::checkAddress(object, instance);
  net::post(*ioc_, [this, login, object, instance, session, done = std::move(done)]() mutable {
    Controller& controller = state_[login];
    if (object == controller::kLiveObject) watch(controller, login, session);
    Instance& entry = controller.instances[{object, instance}];
    if (entry.answered && !entry.inFlight && std::chrono::steady_clock::now() - entry.at < fresh_) {
      return done(nullptr, replyFor(controller, entry, object, session));
    }
    entry.waiting.push_back({session, std::move(done)});
    if (!entry.inFlight) fetch(login, object, instance);
  });
}

void RestGateway::watch(Controller& controller, const std::string& login,
                        const std::string& session) {
  controller.watchers.try_emplace(session, 0);
  if (session == kPollerSession) return;
  if (const auto dropped = watching_.read(session, login)) {
    state_[*dropped].watchers.erase(session);
  }
}

void RestGateway::fetch(const std::string& login, int object, int instance) {
  state_[login].instances[{object, instance}].inFlight = true;
  ++requests_;
  client_->request(http::verb::get, path(login, object, instance) + "?" + timeoutQuery_, {},
                   [this, login, object, instance](RestClient::Answer answer) {
                     fetched(login, object, instance, std::move(answer));
                   });
}

void RestGateway::fetched(const std::string& login, int object, int instance,
                          RestClient::Answer answer) {
  noteUpstream(answer);
  Controller& controller = state_[login];
  Instance& entry = controller.instances[{object, instance}];
  entry.inFlight = false;
  entry.answered = true;
  entry.at = std::chrono::steady_clock::now();
  entry.content =
      readContent(controller::objectInfo(object), answer.status, answer.body, maxDepth_);
  entry.text.clear();
  if (entry.content && object == controller::kLiveObject) {
    // Raised once by the controller, seen once by every session that watches it.
    const int word = flagWord(*entry.content);
    if (const int raised = word & kRequestFlags) {
      for (auto& [session, flags] : controller.watchers) flags |= raised;
    }
    setFlagWord(*entry.content, word & ~kRequestFlags);
  } else if (entry.content) {
    entry.text = replyText(*entry.content);
  }
  auto waiting = std::move(entry.waiting);
  entry.waiting.clear();
  for (auto& waiter : waiting) {
    waiter.done(nullptr, replyFor(controller, entry, object, waiter.session));
  }
}

std::string RestGateway::replyFor(Controller& controller, const Instance& entry, int object,
                                  const std::string& session) {
  if (!entry.content) return otherShape();
  if (object != controller::kLiveObject) return entry.text;
  Content content = *entry.content;
  int flags = 0;
  if (const auto it = controller.watchers.find(session); it != controller.watchers.end()) {
    flags = std::exchange(it->second, 0);
  }
  setFlagWord(content, flagWord(content) | flags);
  return replyText(content);
}

void RestGateway::noteUpstream(const RestClient::Answer& answer) {
  // A controller that is not registered or does not answer is ordinary; a server that does
  // not answer is said once, and again once it answers.
  const bool answering = answer.status != 0;
  if (answering == upstreamAnswering_) return;
  upstreamAnswering_ = answering;
  if (answering) {
    std::cerr << "kaldora-dispatchd: the LwM2M server at " << url() << " answers again"
              << std::endl;
  } else {
    std::cerr << "kaldora-dispatchd: warning: the LwM2M server at " << url() << " does not answer ("
              << answer.error << "); its controllers read as not answering until it does"
              << std::endl;
  }
}

void RestGateway::writeAsync(const std::string& login, int object, int instance,
                             const sim::WriteValues& values, const std::string& /*session*/,
                             Done done) {
  // Made from the checked values, never the console's text: an upstream may read a text the
  // check read otherwise (a member given twice).
  std::string body = writeBody(object, instance, values);
  std::vector<int> ids;
  for (const auto& v : values) ids.push_back(v.id);
  net::post(*ioc_, [this, login, object, instance, body = std::move(body), ids = std::move(ids),
                    done = std::move(done)]() mutable {
    ++requests_;
    // A PUT without replace=false replaces the whole instance: the device would drop or reset
    // what the body leaves out.
    client_->request(
        http::verb::put, path(login, object, instance) + "?replace=false&" + timeoutQuery_,
        std::move(body),
        [this, login, object, instance, ids = std::move(ids),
         done = std::move(done)](RestClient::Answer answer) {
          noteUpstream(answer);
          // The next reads ask the controller again, whatever the answer said.
          for (auto& [key, entry] : state_[login].instances) entry.answered = false;
          // The console's result line, as the built-in simulator writes it; a write the device
          // refused or that got no answer, as a controller that does not answer.
          done(nullptr, writeChanged(answer.status, answer.body, maxDepth_)
                            ? sim::changedReply(object, instance, ids)
                            : otherShape());
        });
  });
}

void RestGateway::endSession(const std::string& session) {
  net::post(*ioc_, [this, session] {
    for (const auto& login : watching_.end(session)) state_[login].watchers.erase(session);
  });
}

namespace {

// The synchronous calls, for threads that may wait: never the gateway's own.
template <class Start>
std::string waitFor(Start start) {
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

void RestGateway::probe(std::function<void(std::string problem)> done) {
  net::post(*ioc_, [this, done = std::move(done)]() mutable {
    ++requests_;
    client_->request(
        http::verb::get, "/clients", {}, [this, done = std::move(done)](RestClient::Answer answer) {
          noteUpstream(answer);
          if (answer.status == 200) return done({});
          done(answer.status == 0 ? answer.error
                                  : "it answered HTTP " + std::to_string(answer.status));
        });
  });
}

}  // namespace lwm2m
