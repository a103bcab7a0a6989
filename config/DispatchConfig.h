#pragma once
#include "http/HostPort.h"
#include "http/HttpLimits.h"
#include "http/TrustedProxies.h"
#include "sim/SessionWatch.h"
#include "sim/SimClock.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server {

class ControllerGateway;

struct DispatchConfig {
  HostPort listen{"127.0.0.1", 7575};
  // TLS for the consoles: a PEM certificate (a chain is fine) and its key. Without them only
  // a loopback address is served, unless plain HTTP elsewhere is asked for knowingly.
  std::filesystem::path tlsCertificate;
  std::filesystem::path tlsKey;
  bool insecurePlainHttp = false;
  // More names the web overview answers to, besides the listen address, the certificate's
  // names and, on loopback, the loopback names.
  std::vector<std::string> webHosts;
  // Balancers whose connections start with a PROXY header (v2) naming the client's address,
  // which every per-address rule then uses; from anywhere else such a header is refused.
  TrustedProxies trustedProxies;
  // How long a browser that saw the web overview over TLS keeps to HTTPS for its name.
  std::chrono::seconds hstsMaxAge = std::chrono::hours(24 * 365);
  std::filesystem::path usersFile = "users";
  std::filesystem::path auditLog = "audit.log";
  // The simulator's control endpoint; off unless set, and only on a loopback address.
  std::optional<HostPort> simControl;
  // Start state of the simulated controllers; empty for none.
  std::filesystem::path simScenario;
  // Reads without an authorized session, for a site whose consoles poll with an empty
  // password field; off, a read needs a session authorized for the controller's login.
  bool anonymousRead = false;
  // Refused logins in a row, per login and peer address, before that pair is locked out.
  int maxAuthRefusals = 5;
  std::chrono::milliseconds lockoutWindow = std::chrono::seconds(30);
  // Refused password checks per client address and per /24 or /64, across login names and
  // unknown ones, per window; beyond them a login from there is refused unchecked. A console
  // with a wrong password, locked out after five, costs about six a minute.
  int loginRefusalsPerAddress = 10;
  int loginRefusalsPerPrefix = 30;
  std::chrono::milliseconds loginRefusalWindow = std::chrono::minutes(1);
  // Web overview sessions per login; a new one beyond this ends the least recently used.
  std::size_t webSessionsPerLogin = 32;
  // A console whose monitoring is stopped keeps its login this long without calls.
  std::chrono::milliseconds sessionExpiry = std::chrono::hours(12);
  // A session never authorized is swept after this long without calls: far above the 4 s
  // poll, and a console that paused longer just gets a fresh one on its next read.
  std::chrono::milliseconds anonymousIdle = std::chrono::minutes(10);
  // Sessions at most; at the cap a never-authorized session gives its place, and only when
  // all are authorized is a new console told the server is busy.
  std::size_t maxSessions = 200000;
  // Never-authorized sessions per client address and per /24 (IPv4) or /64 (IPv6); a new one
  // beyond them takes the place of the least recently used one there. An address holds up to
  // 256 connections, a console one session.
  std::size_t anonymousPerAddress = 256;
  std::size_t anonymousPerPrefix = 1024;
  // Password checks: threads (0 means one per core) and queued checks, per peer address and
  // in total; beyond these a login is refused at once.
  unsigned authThreads = 0;
  std::size_t authQueuePerPeer = 8;
  std::size_t authQueueTotal = 128;
  // Reads go to the audit log only when asked: at 10 000 consoles they are most of its lines.
  bool auditReads = false;
  // Audit entries waiting for the disk, at most.
  std::size_t auditQueue = 65536;
  // Refused calls and sessions made get a line each up to this many per address and minute;
  // the rest of that minute are counted in one summary line per address.
  std::size_t auditRefusalsPerMinute = 60;
  // Addresses told apart for that within a minute; further ones share one budget.
  std::size_t auditRefusalPeers = 10000;
  // The summaries' period: a minute (tests shorten it).
  std::chrono::milliseconds auditSummaryPeriod = std::chrono::minutes(1);
  // I/O threads; 0 means one per core.
  unsigned ioThreads = 0;
  HttpLimits limits;
  // Clock of the built-in simulator; empty for the machine's local time.
  sim::LocalClock simClock;
  // The history of readings and the alarm journal: "none", "sqlite:PATH" or
  // "postgresql://..."; empty for a SQLite file "history.db" beside the users file.
  std::string historyDb;
  // Chart buckets and closed journal entries older than this are deleted.
  int historyDays = 90;
  // Readings themselves older than this are deleted (at most historyDays).
  int rawDays = 7;
  // Journal rows of one web page at most, and of one batch of the CSV export: a page must
  // cost the server little, since the web overview answers one request at a time.
  std::size_t journalPage = 1000;
  // How often the history reads every controller: the console's poll period. Zero: the
  // server reads no controller by itself (tests that script every controller reply).
  std::chrono::milliseconds historyPeriod = std::chrono::seconds(4);
  // Controllers the history reads at the same time: with an LwM2M server, each is one request
  // under way, so a controller that does not answer holds one place, not the whole round.
  std::size_t historyConcurrency = 64;
  // Another controller backend; empty for the built-in simulator (then simControl and
  // simScenario apply).
  std::shared_ptr<ControllerGateway> gateway;
  // The controllers through an LwM2M server's REST API, "http[s]://HOST[:PORT][/PATH]";
  // empty for the built-in simulator.
  std::string controllersUrl;
  // A bearer token for that API, in an owner-only file; empty for none.
  std::filesystem::path controllersToken;
  // Trusted certificates for an https API; empty for the system's.
  std::filesystem::path controllersCa;
  // Well under the console's 10 s call timeout, so that a controller that does not answer
  // is seen as such and not as a lost server.
  std::chrono::milliseconds controllersTimeout = std::chrono::seconds(3);
  // Many consoles on one controller share an answer this recent.
  std::chrono::milliseconds controllersFresh = std::chrono::seconds(1);
  // An upstream answer that nests lists and objects deeper than this is read as none.
  int controllersMaxDepth = 16;
  // Connections to the LwM2M server at most; a request that finds them all busy waits for one
  // apart from its own timeout, and is answered "busy" when the wait is long or the queue full.
  std::size_t controllersConnections = 64;
  // A console's session keeps the live readings' request flags for this many controllers
  // at most, the ones it read last.
  std::size_t sessionControllers = sim::kDefaultWatched;
  // The built-in simulator also answers as an LwM2M server's REST API here (loopback only);
  // off unless set.
  std::optional<HostPort> lwm2mRest;
};

}  // namespace server
