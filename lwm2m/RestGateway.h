#pragma once
#include "gateway/ControllerGateway.h"
#include "gateway/FlagFanout.h"
#include "lwm2m/ReadReply.h"
#include "lwm2m/RestClient.h"
#include "sim/SessionWatch.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lwm2m {

struct GatewayOptions {
  std::string url;                  // the REST API, "http[s]://HOST[:PORT][/PATH]"
  std::filesystem::path tokenFile;  // a bearer token, owner-only; empty for none
  std::filesystem::path caFile;     // trusted certificates for https; empty: the system's
  std::chrono::milliseconds timeout{3000};
  // A read answered upstream this recently is answered again from that answer.
  std::chrono::milliseconds fresh{1000};
  // Connections to the LwM2M server (--controllers-connections); a request that finds them all
  // busy waits in a bounded queue for at most the timeout, apart from its own timeout.
  std::size_t maxConnections = 64;
  std::size_t maxQueued = 0;  // 0: 16 a connection
  std::chrono::milliseconds idleTimeout{30000};
  // An answer nesting lists and objects deeper than this is read as none.
  int maxDepth = kDefaultMaxDepth;
  // A console's session keeps request flags for the controllers whose live readings it read
  // last, this many at most.
  std::size_t watched = sim::kDefaultWatched;
};

// The controllers as endpoints of an LwM2M server's REST API: GET /clients/LOGIN/OBJECT/
// INSTANCE reads, PUT on the same path writes. Reads of one object instance that arrive
// while one is under way, or within the fresh time of the last answer, share that answer.
// The live readings' two request flags come from the controller: a flag it raises reaches
// every session that reads this controller's live readings, each once (a console's session
// is kept for the few controllers it read last, the poller's for all). Anything but a
// successful read is relayed as a reply of another shape, as from a controller that does not
// answer. One thread of its own does all the network work and runs the completions.
//
// Beside other servers on the same LwM2M server, a fanout (shareFlags) tells them the flags
// raised here and the flags each session was given here; what they tell comes in as a
// FlagSink, so that a session that reads on several servers sees each raise once in all.
//
// Whose matter a failed read is (pollAsync tells the poller): a 504, a 400 "no registered
// client", a device's error or a wrong answer are the controller's; a refused connection, a
// failed TLS handshake, a 5xx other than 504, or every endpoint timing out are the LwM2M
// server's, said once on stderr when it fails and once when it answers again; a request that
// found every connection busy is nobody's. A request that got no answer in time while nothing
// else was answered is the controller's only once the server answers GET /clients (asked then,
// past the queue); otherwise the server's.
class RestGateway : public server::ControllerGateway, public server::FlagSink {
 public:
  // Throws std::invalid_argument or std::runtime_error naming the option at fault.
  RestGateway(std::vector<std::string> controllers, const GatewayOptions& options);
  ~RestGateway() override;
  RestGateway(const RestGateway&) = delete;
  RestGateway& operator=(const RestGateway&) = delete;

  bool knows(const std::string& login) const override;
  std::string read(const std::string& login, int object, int instance,
                   const std::string& session) override;
  std::string write(const std::string& login, int object, int instance,
                    const sim::WriteValues& values, const std::string& session) override;
  void readAsync(const std::string& login, int object, int instance, const std::string& session,
                 Done done) override;
  void pollAsync(const std::string& login, int object, int instance, const std::string& session,
                 PollDone done) override;
  void writeAsync(const std::string& login, int object, int instance,
                  const sim::WriteValues& values, const std::string& session, Done done) override;
  void endSession(const std::string& session) override;
  std::size_t connections() const override { return maxConnections_; }
  // Idempotent.
  void stop() override;

  // Asks the server for its endpoints; done gets "" when it answers, else why not.
  void probe(std::function<void(std::string problem)> done);

  // Requests sent upstream so far.
  std::uint64_t upstreamRequests() const { return requests_.load(); }

  std::string url() const;

  // Tells fanout what is raised and seen here from now on; null stops that. It must outlive
  // the gateway's thread (stop).
  void shareFlags(server::FlagFanout* fanout);
  // Not after stop.
  void raisedElsewhere(const std::string& login, int flags) override;
  void seenElsewhere(const std::string& sessionKey, const std::string& login, int flags) override;

  // Whether the LwM2M server is taken to answer; from any thread.
  bool upstreamAnswering() const { return answering_.load(); }

 private:
  struct Waiter {
    std::string session;
    PollDone done;
  };
  struct Instance {
    std::optional<Content> content;  // the last answer; flags taken out of the live readings
    std::string text;                // its reply text, for all but the live readings
    std::chrono::steady_clock::time_point at;
    bool answered = false;  // at least once, and not outdated by a write
    bool inFlight = false;
    ReadFault fault = ReadFault::None;  // of the last answer, when it has no content
    std::vector<Waiter> waiting;
  };
  struct Watcher {
    int flags = 0;
    std::string key;  // the session's key to the other servers, when flags are shared
  };
  struct Controller {
    std::map<std::pair<int, int>, Instance> instances;
    // Sessions that read the live readings, with the flags each has still to see.
    std::unordered_map<std::string, Watcher> watchers;
  };

  void fetch(const std::string& login, int object, int instance);
  void fetched(const std::string& login, int object, int instance, RestClient::Answer answer);
  // Gives the session the flags it has still to see, and tells the fanout it saw them.
  std::string replyFor(const std::string& login, Controller& controller, const Instance& entry,
                       int object, const std::string& session);
  void watch(Controller& controller, const std::string& login, const std::string& session);
  // The read's answer, once it is known whose matter a failure is.
  void complete(const std::string& login, int object, int instance, std::optional<Content> content,
                ReadFault fault);
  // Whose matter an answer without content is; calls decided now or once the server's health
  // probe has answered.
  void judge(const std::string& login, const RestClient::Answer& answer,
             std::function<void(ReadFault)> decided);
  void deviceAnswered();
  void upstreamFailed(const std::string& why, bool byTimeouts = false);
  void upstreamBack();
  void probeHealth();
  std::string path(const std::string& login, int object, int instance) const;

  const std::set<std::string, std::less<>> controllers_;
  const std::chrono::milliseconds fresh_;
  const int maxDepth_;
  const std::size_t maxConnections_;
  const std::string timeoutQuery_;  // "timeout=S": the LwM2M server's own wait for a device
  BaseUrl base_;
  std::unique_ptr<net::io_context> ioc_ = std::make_unique<net::io_context>();
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::unique_ptr<RestClient> client_;
  // Only on the gateway's thread:
  std::map<std::string, Controller, std::less<>> state_;
  sim::SessionWatch watching_;
  server::FlagFanout* fanout_ = nullptr;
  bool upstreamAnswering_ = true;
  bool downByTimeouts_ = false;  // every endpoint timed out: only a device's answer clears it
  std::chrono::steady_clock::time_point lastDeviceAnswer_{};
  std::set<std::string> timedOut_;  // endpoints timed out since the last device's answer
  std::vector<std::function<void(ReadFault)>> undecided_;  // waiting for the health probe
  bool probing_ = false;
  std::atomic<bool> answering_ = true;
  std::atomic<std::uint64_t> requests_ = 0;
  std::thread thread_;
};

// A write's body as the REST API takes it, {"id":INSTANCE,"kind":"instance","resources":[{"id":N,
// "kind":"singleResource","type":T,"value":V},...]} in the values' order, made from checked
// values: each typed by the catalogue, integers as texts (as the current servers advise; the
// older ones take them too), the day type as the boolean it reads as.
std::string writeBody(int object, int instance, const sim::WriteValues& values);

// The whole seconds an LwM2M server may wait for a device: below ours, so that its answer
// (a 504) comes before we give up on it, and at least 1.
long long upstreamTimeoutSeconds(std::chrono::milliseconds ours);

// The token of --controllers-token: the file's first line, from a file only its owner may
// read. Throws std::runtime_error naming the file.
std::string readTokenFile(const std::filesystem::path& file);

}  // namespace lwm2m
