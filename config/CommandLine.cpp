/*
 * Turns the program's arguments into a CommandLine and rejects bad ones with
 * std::invalid_argument. The tls-selfsigned command goes to a small parser of its own and sees no
 * configuration file. Other calls pass through two steps first: withInstalledConfig may append the
 * packaged configuration file, and withConfigFile replaces each --config with the settings read
 * from that file. One loop then walks the merged list from left to right, turning values into
 * counts, budgets or times through the parse helpers, so the order of the merged words decides
 * which of two settings wins.
 */
#include "config/CommandLine.h"

#include "config/ConfigFile.h"
#include "http/HostNames.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace server {
namespace {

// from_chars takes no leading blank and no sign for an unsigned, and it reports a number too big
// for the type through ec. The end check catches leftovers: "12x" stops at the x and is refused,
// as are "", "-5" and "0". Callers can therefore rely on a value of at least 1.
unsigned parseCount(std::string_view option, std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
    throw std::invalid_argument(std::string(option) + " needs a positive whole number");
  }
  return value;
}

// A count that is kept as an int.
int parseBudget(std::string_view option, std::string_view text) {
  const unsigned count = parseCount(option, text);
  // The limit is tested while the number is still unsigned. Casting first could turn a count above
  // the int range into a negative budget that passes the test.
  if (count > 1000000) throw std::invalid_argument(std::string(option) + " is at most 1000000");
  return static_cast<int>(count);
}

// "90", "90s", "10m" or "12h": a positive time, seconds when no unit is given.
std::chrono::milliseconds parseDuration(std::string_view option, std::string_view text) {
  // Only the last character can be a unit. "10m" gives 'm' and leaves "10" to count, while "90"
  // falls back to 's' with nothing to strip. "10d" also counts as seconds with its d still there,
  // so parseCount refuses it.
  const char unit =
      !text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')
          ? text.back()
          : 's';
  // Comparing with unit again tells a written 's' from the assumed one. A unit alone, such as "h",
  // leaves an empty text, which parseCount refuses.
  if (!text.empty() && text.back() == unit) text.remove_suffix(1);
  // The count is still in the given unit here, so the limit below is divided by the unit instead
  // of multiplying the count. Ten years are 315360000 s, which allows 5256000 with m and 87600
  // with h: "87600h" passes and "87601h" throws.
  const auto count = std::chrono::seconds(parseCount(option, text));
  const auto bad = [&] {
    return std::invalid_argument(std::string(option) + " needs a time such as 600, 10m or 12h");
  };
  // Up to ten years: more is a typo, and would overflow the clock.
  if (count.count() > 10 * 365 * 24 * 3600 / (unit == 'h' ? 3600 : unit == 'm' ? 60 : 1)) {
    throw bad();
  }
  // The factors turn hours or minutes into seconds, and the return type widens the result to
  // milliseconds: "10m" becomes 600 s and then 600000 ms.
  return unit == 'h' ? count * 3600 : unit == 'm' ? count * 60 : count;
}

// "500ms", "2s" or "0": a time that may be zero and may be given in milliseconds.
std::chrono::milliseconds parseShortDuration(std::string_view option, std::string_view text) {
  // Zero has to be caught here because parseCount refuses it. Only the bare "0" counts as zero;
  // "0s" and "0ms" go on to parseCount and throw.
  if (text == "0") return {};
  // This test must come before parseDuration, which would take the final s of "500ms" as its unit
  // and fail on "500m". The one-hour limit belongs to the millisecond form alone; "2h" is handled
  // by parseDuration with its ten-year limit.
  if (text.ends_with("ms")) {
    text.remove_suffix(2);
    const unsigned ms = parseCount(option, text);
    if (ms > 3600 * 1000) throw std::invalid_argument(std::string(option) + " is at most 1h");
    return std::chrono::milliseconds(ms);
  }
  return parseDuration(option, text);
}

// The system user the packaged service runs as.
constexpr const char* kServiceUser = "kaldora";

// Compares the effective user, not the one who logged in, so a command started through sudo counts
// as root. Root is answered before the account lookup and needs no such account. When the lookup
// finds no account the answer is no, and the caller then leaves the arguments as they are.
bool runsAsTheService() {
  if (::geteuid() == 0) return true;
  const passwd* account = ::getpwnam(kServiceUser);
  return account != nullptr && account->pw_uid == ::geteuid();
}

// An administrator's "user add LOGIN" on an installed server means the service's users file.
std::vector<std::string> withInstalledConfig(int argc, const char* const* argv,
                                             const std::filesystem::path& installedConfig) {
  // Works on a copy and returns the words unchanged unless every condition below holds. A --users
  // or --config anywhere in the list is enough to keep the installed file out, so an explicit
  // choice is not mixed with it. Starting the server gets no such default: only "user add" does.
  std::vector<std::string> words(argv, argv + argc);
  const bool addUser = words.size() >= 3 && words[1] == "user" && words[2] == "add";
  const bool named = std::ranges::any_of(
      words, [](const std::string& word) { return word == "--users" || word == "--config"; });
  // The file's existence is asked last, after the cheaper tests and only for a user the default
  // applies to. Appending at the end is fine although settings must come earlier, because
  // withConfigFile takes --config out of the list and places the file's settings itself.
  if (addUser && !named && runsAsTheService() && std::filesystem::exists(installedConfig)) {
    words.insert(words.end(), {"--config", installedConfig.string()});
  }
  return words;
}

}  // namespace

// The text is one fixed literal. The defaults and limits in it are typed by hand, so a change to a
// default in the configuration or to a limit in the parsers below has to be repeated here. The raw
// string ends at the first closing parenthesis followed directly by a double quote, so the text
// itself must not contain that pair.
std::string usageText() {
  return R"(Usage:
  kaldora-dispatchd [options]          run the dispatch server (with its built-in simulator
                                       unless --controllers is given)
  kaldora-dispatchd user add LOGIN [--users FILE] [--config FILE] [--replace] [--supervisor]
                                       add LOGIN to the users file (--replace: give an
                                       existing login a new password; --supervisor: a
                                       supervisor, who names no controller, sees all of
                                       them on the web overview and acknowledges their
                                       alarms, and cannot use the server methods); the
                                       password is read
                                       from standard input (one line, at most 1024 bytes),
                                       or asked for twice on a terminal without echo.
                                       Run as root or kaldora without --users or --config,
                                       it takes the users file from
                                       /etc/kaldora/dispatchd.conf when that exists. A
                                       rewritten file keeps its owner and group.
  kaldora-dispatchd tls-selfsigned --out DIR [--host NAME-OR-IP]...
                                       write a new key (DIR/dispatchd.key, 0600; as root with a
                                       group kaldora: root:kaldora 0640) and a self-signed
                                       certificate (DIR/dispatchd.crt) naming each --host
                                       (default: this machine's name), for --tls-cert/--tls-key;
                                       give the certificate to the consoles as their ca-file
  kaldora-dispatchd --help             show this text

Options:
  --config FILE          read options from FILE first, one "KEY = VALUE" per line: KEY is a
                         long option without its dashes, a flag takes true or false, lines
                         starting with '#' are comments; options on the command line win.
                         user add takes only the users file from it.
  --listen HOST:PORT     address for the consoles (default 127.0.0.1:7575; port 0 picks a
                         free port). Prints "listening on HOST:PORT" to stderr once ready.
  --tls-cert FILE        serve the consoles over TLS only (1.2 or 1.3) with this PEM
                         certificate; the file may hold the chain after it
  --tls-key FILE         the certificate's PEM key; refused if others may read it, a group
                         may write it, or a group other than root's or the service's (the
                         server's own, or kaldora) may read it (0600, or 0640 with the
                         service's group)
  --insecure-plain-http  allow plain HTTP on an address that is not loopback; passwords then
                         cross the network in clear (without TLS only loopback is served)
  --web-host NAME        a host name or IP address the web overview also answers to (may be
                         given more than once). It answers only to its own names, as the
                         browser's Host header gives them: the --listen address, the names
                         of --tls-cert, these, and localhost when listening on loopback or
                         on every address; others get 421 (the server methods do not care)
  --trusted-proxy ADDR[/PREFIX]
                         a balancer (HAProxy with send-proxy-v2) in front of the server (may
                         be given more than once). Its connections must start with a PROXY
                         header (version 2) naming the client, whose address then counts for
                         every per-address rule and in the audit log; a connection from it
                         without one, and one from anywhere else with one, is closed
  --hsts-max-age TIME    under TLS the web overview tells browsers to use only HTTPS for its
                         name this long (default 8760h, a year; 0 makes them forget it)
  --users FILE           users file, one "LOGIN argon2id-hash" line per login
                         (default ./users). Every login names one controller; the simulator
                         runs one controller per login. Read at start; refused if others may
                         write it, or if a line is malformed or a login is given twice.
  --audit-log FILE       audit log, one JSON line per entry (default ./audit.log); created
                         0600 (an existing file keeps its mode: 0640 and a group of readers
                         is fine). Never holds a password or a session id, only the id's
                         fingerprint (first 8 hex digits of its SHA-256); every field is cut
                         at 64 to 256 bytes. SIGHUP reopens it (after logrotate moved it).
                         Logged always: every write, every login (passed, refused, locked
                         out, busy), every session made or expired, every refused or failed
                         call (within a budget per address and minute for refused calls
                         and sessions made, see below). A write or login that cannot be
                         logged (queue full, disk failing) is refused and not carried out;
                         stderr says why, once.
  --audit-reads          log reads too; a read is never refused for the log's sake: when
                         the log cannot keep up its entry is dropped and counted on stderr
  --audit-refusals-per-minute N
                         refused calls and sessions made from one address get a line each
                         up to N a minute (default 60); the rest of that minute are counted
                         in one summary line for the address, written when the minute ends
  --audit-refusal-peers N
                         addresses told apart for that within a minute (default 10000);
                         further ones share one budget, summarized under the peer "*"
  --sim-control HOST:PORT
                         turn on the simulator's control endpoint (loopback addresses only):
                         GET /sim/LOGIN shows a controller, POST /sim/LOGIN with
                         {"alarmBits":N,"sensorFaults":N,"reachable":true|false,
                          "registered":true|false,"clockRequests":true|false,"outdoor":N}
                         steers it (registered: with the LwM2M REST API below)
  --sim-scenario FILE    start state of the simulated controllers, JSON
                         {"LOGIN": {same fields as the control endpoint}, ...}
  --controllers URL      reach the controllers through an LwM2M server's REST API at URL
                         (http[s]://HOST[:PORT][/PATH], e.g. http://lwm2m.example:8080/api)
                         instead of the built-in simulator: GET URL/clients/LOGIN/OBJECT/
                         INSTANCE reads, PUT on it writes; each login is an endpoint
  --controllers-token FILE
                         send the bearer token on FILE's first line (owner-only, 0600)
  --controllers-ca FILE  trust the PEM certificates in FILE for an https URL (default: the
                         system's trusted certificates); the host name is verified
  --controllers-timeout TIME
                         a controller that has not answered after TIME is read as not
                         answering (default 3s; TIME as for --session-idle, or 500ms)
  --controllers-fresh TIME
                         reads of one controller object share an answer this recent
                         (default 1s; 0 asks every time, still sharing answers under way)
  --controllers-connections N
                         at most N connections to the LwM2M server (default 64); a request
                         that finds them all busy waits for one at most the timeout, apart
                         from the timeout of its own, and is taken as nobody's failure
  --controllers-max-depth N
                         an answer of the LwM2M server nesting lists and objects deeper
                         than N is read as no answer (default 16; a read nests 4 deep)
  --serve-lwm2m-rest HOST:PORT
                         also answer the built-in simulator's controllers as an LwM2M
                         server's REST API (loopback addresses only), for another
                         dispatchd's --controllers http://HOST:PORT/api
  --history-db none|sqlite:PATH|postgresql://...
                         the history of readings and the alarm journal (default: SQLite file
                         history.db beside the users file, created 0600). The server reads
                         every controller itself once per 4 s poll period.
                         none turns the history and the web overview's journal and charts off.
  --history-days N       keep the charts' buckets and closed journal entries N days (default 90)
  --raw-days N           keep the readings themselves and their minute buckets N days (default
                         7; at most history-days): the charts draw older days from their
                         5-minute and hour buckets
  --history-concurrency N
                         controllers the history reads at the same time (default 64); one
                         that does not answer holds a place only until the gateway's timeout
  --journal-page N       the web overview's journal answers at most N rows a page (a larger
                         limit is cut to N; "before" pages on) and its CSV export reads
                         N rows at a time (default 1000, at most 100000)
  --anonymous-read       allow reads without a password (a session never authorized), for a
                         site whose consoles poll with an empty password field: then anyone
                         who reaches the port reads every controller. By default a read
                         needs a session authorized (Auth) for the controller's login
  --no-anonymous-read    reads need an authorized session (the default; kept for existing
                         configuration files)
  --threads N            I/O threads (default: one per core)
  --max-connections N    open connections at most (default 16000; lowered, with a note on
                         stderr, to what the descriptor limit allows)
  --max-connections-per-peer N
                         open connections from one address at most (default 256)
  --max-connections-per-prefix N
                         open connections from one /24 (IPv4) or /64 (IPv6) network at most
                         (default 1024; never below --max-connections-per-peer). At the
                         --max-connections cap a new connection takes the place of the
                         oldest one waiting for a request of a client not logged in
  --first-request-timeout TIME
                         a new connection's first request must have arrived within this
                         (default 10s; TLS handshake included; 500ms works too)
  --max-sessions N       sessions at most (default 200000); then the least recently used
                         session never authorized gives its place; only when every session
                         is authorized is a new console's Auth answered that the server is
                         busy, its reads with 503
  --session-idle TIME    an authorized session ends after this long without calls
                         (default 12h; TIME is seconds, or a number with s, m or h)
  --anonymous-idle TIME  a session never authorized ends after this long without calls
                         (default 10m); a read naming an ended session gets a fresh one
  --anonymous-sessions-per-address N
                         sessions never authorized from one address at most (default 256);
                         a new one beyond takes the place of its least recently used one
  --anonymous-sessions-per-prefix N
                         the same per /24 (IPv4) or /64 (IPv6) (default 1024)
  --login-refusals-per-address N
                         refused password checks from one address per --login-refusal-window,
                         across login names, unknown ones too (default 10); beyond them a
                         login from there is answered that the server is busy, unchecked
  --login-refusals-per-prefix N
                         the same per /24 or /64 (default 30)
  --login-refusal-window TIME
                         the window of those budgets, refilled evenly (default 1m)
  --web-sessions-per-login N
                         web overview sessions of one login at most (default 32); a new
                         login beyond ends that login's least recently used session
  --session-controllers N
                         a session keeps the live readings' request flags for the N
                         controllers it read last (default 4; a console reads one)

Logins: a wrong password is answered with a refusal text. After 5 refusals in a row for one
login from one address (attempts still being checked count), that pair is refused unchecked
for 30 s. Refusals from one address or its prefix beyond their budgets (above) are answered
busy, unchecked. Passwords are checked on one thread per core, at most 8 queued per address
and 128 in all, shared fairly between prefixes and addresses: when the queue is full, an
address that holds less takes the place of the newest login of the one that holds most,
which is answered busy. Beyond that, or over 1024 bytes, a login is refused at once (not
counted).

Methods (POST /datasnap/rest/<Class>/%22<Method>%22/ with {"_parameters":[...]}):
  TClass1.Auth(login, password, kind), TSendRequest.SendReq(requestText, body, kind),
  TGetResponse.GetResp(). SIGINT or SIGTERM stops the server.
)";
}

namespace {

// Parses "tls-selfsigned" with its own short list of options, so a server option such as --listen
// is an error here. Each --host adds a name, while a repeated --out replaces the one before.
// Without --host the list stays empty, and choosing the default name is left to whoever uses the
// result.
CommandLine parseSelfSigned(int argc, const char* const* argv) {
  CommandLine line;
  line.mode = CommandLine::Mode::TlsSelfSigned;
  // Words 0 and 1 are the program and the command that led here.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Checked for both options at once, so that the two argv[++i] below always have a word to
    // read.
    if ((arg == "--out" || arg == "--host") && i + 1 >= argc) {
      throw std::invalid_argument(std::string(arg) + " needs a value");
    }
    if (arg == "--out") {
      line.tlsOut = argv[++i];
    } else if (arg == "--host") {
      line.tlsHosts.emplace_back(argv[++i]);
    } else if (arg == "--help" || arg == "-h") {
      // Parsing goes on after --help, so an unknown word later in the list still throws.
      line.mode = CommandLine::Mode::Help;
    } else {
      throw std::invalid_argument(
          "tls-selfsigned takes only --out DIR and --host NAME-OR-IP, not '" + std::string(arg) +
          "'");
    }
  }
  // The mode is tested again because --help may have changed it, and help must work without --out.
  // An empty --out value is refused together with a missing one.
  if (line.mode == CommandLine::Mode::TlsSelfSigned && line.tlsOut.empty()) {
    throw std::invalid_argument("use: kaldora-dispatchd tls-selfsigned --out DIR [--host NAME]...");
  }
  return line;
}

}  // namespace

// The steps depend on their order. The installed file must be added before withConfigFile runs,
// since that is what reads it; the loop must run on the merged list, since it knows no --config
// and would call it an unknown argument. Fields whose option is not given keep the defaults of
// CommandLine and DispatchConfig.
CommandLine parseCommandLine(int argc, const char* const* argv,
                             const std::filesystem::path& installedConfig) {
  // Decided on the raw arguments, before any file is opened, so a broken configuration file cannot
  // keep a certificate from being made.
  if (argc >= 2 && std::string_view(argv[1]) == "tls-selfsigned")
    return parseSelfSigned(argc, argv);
  const ArgumentList given(withInstalledConfig(argc, argv, installedConfig));
  // Each setting is parsed once alone, just to see whether it throws, so that withConfigFile can
  // put the file and line in front of the message. The result is dropped. This call back into
  // parseCommandLine ends after one level: the word after the program name is an option, not
  // "user", so no installed file is added, and the file reader refuses a "config" key.
  const auto all = withConfigFile(given.argc(), given.argv(), [](const ArgumentList& setting) {
    parseCommandLine(setting.argc(), setting.argv());
  });
  // From here on argc and argv mean the merged list. The pointers lead into the strings held by
  // the local named all, which must therefore live until the loop is done.
  argc = all.argc();
  argv = all.argv();
  CommandLine line;
  int i = 0;  // the loop below starts after it
  // Moves i on to the value, so the loop's own ++i then lands on the next option. The value is
  // returned as a string of its own, and arg keeps pointing at the option's name for error
  // messages even though i has moved.
  const auto value = [&](std::string_view option) -> std::string {
    if (i + 1 >= argc) throw std::invalid_argument(std::string(option) + " needs a value");
    return argv[++i];
  };
  if (argc >= 2 && std::string_view(argv[1]) == "user") {
    if (argc < 4 || std::string_view(argv[2]) != "add") {
      throw std::invalid_argument(
          "use: kaldora-dispatchd user add LOGIN [--users FILE] [--replace] [--supervisor]");
    }
    // The mode is set before the loop because the branches there depend on it.
    line.mode = CommandLine::Mode::AddUser;
    line.login = argv[3];
    // Index 3 is LOGIN, so the loop begins at 4, which is also where withConfigFile puts a file's
    // settings for this command.
    i = 3;
  }
  // A plain assignment lets the later of two equal options win. Since a file's settings stand
  // before the command line's own options, "session-idle = 10m" in the file followed by
  // --session-idle 12h on the command line ends as 12h.
  for (++i; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      line.mode = CommandLine::Mode::Help;
    } else if (arg == "--users") {
      // This branch and --help stand before the "user add" branches, so both the server and "user
      // add" accept them.
      line.config.usersFile = value(arg);
    } else if (line.mode == CommandLine::Mode::AddUser && arg == "--replace") {
      line.replace = true;
    } else if (line.mode == CommandLine::Mode::AddUser && arg == "--supervisor") {
      line.supervisor = true;
    } else if (line.mode == CommandLine::Mode::AddUser) {
      // Catches whatever else "user add" was given, so the branches below are reached only when
      // running the server. An option meant for both commands has to be placed above this one.
      throw std::invalid_argument(
          "user add takes only --users FILE, --replace and --supervisor, not '" + std::string(arg) +
          "'");
    } else if (arg == "--tls-cert") {
      line.config.tlsCertificate = value(arg);
    } else if (arg == "--tls-key") {
      line.config.tlsKey = value(arg);
    } else if (arg == "--insecure-plain-http") {
      line.config.insecurePlainHttp = true;
    } else if (arg == "--web-host") {
      // Names are collected, not replaced: those from a configuration file stay in force beside
      // those on the command line. webHostName is applied to each one before it is stored.
      line.config.webHosts.push_back(webHostName(value(arg)));
    } else if (arg == "--trusted-proxy") {
      line.config.trustedProxies.add(value(arg));
    } else if (arg == "--hsts-max-age") {
      // The field holds whole seconds and the cast drops the rest: 1500ms is stored as 1 s.
      // parseShortDuration is used here because 0 is a meaningful value for this option.
      line.config.hstsMaxAge =
          std::chrono::duration_cast<std::chrono::seconds>(parseShortDuration(arg, value(arg)));
    } else if (arg == "--listen") {
      line.config.listen = parseHostPort(value(arg));
    } else if (arg == "--audit-log") {
      line.config.auditLog = value(arg);
    } else if (arg == "--sim-control") {
      line.config.simControl = parseHostPort(value(arg));
    } else if (arg == "--sim-scenario") {
      line.config.simScenario = value(arg);
    } else if (arg == "--anonymous-read") {
      line.config.anonymousRead = true;
    } else if (arg == "--no-anonymous-read") {
      // The counterpart lets the command line undo a file's "anonymous-read = true", since the
      // later word wins. Writing "anonymous-read = false" in a file yields no words at all, so it
      // leaves the value as it was and cannot undo an earlier true.
      line.config.anonymousRead = false;
    } else if (arg == "--threads") {
      line.config.ioThreads = parseCount(arg, value(arg));
    } else if (arg == "--max-connections") {
      line.config.limits.maxConnections = parseCount(arg, value(arg));
    } else if (arg == "--max-connections-per-peer") {
      line.config.limits.maxConnectionsPerPeer = parseCount(arg, value(arg));
    } else if (arg == "--max-connections-per-prefix") {
      line.config.limits.maxConnectionsPerPrefix = parseCount(arg, value(arg));
    } else if (arg == "--first-request-timeout") {
      line.config.limits.firstRequestTimeout = parseShortDuration(arg, value(arg));
      // parseShortDuration is wanted for its milliseconds, but it also lets "0" through, and a
      // limit of zero would leave a client no time for its first request.
      if (line.config.limits.firstRequestTimeout.count() == 0) {
        throw std::invalid_argument("--first-request-timeout needs a time above 0");
      }
    } else if (arg == "--max-sessions") {
      line.config.maxSessions = parseCount(arg, value(arg));
    } else if (arg == "--session-idle") {
      line.config.sessionExpiry = parseDuration(arg, value(arg));
    } else if (arg == "--anonymous-idle") {
      line.config.anonymousIdle = parseDuration(arg, value(arg));
    } else if (arg == "--anonymous-sessions-per-address") {
      line.config.anonymousPerAddress = parseCount(arg, value(arg));
    } else if (arg == "--anonymous-sessions-per-prefix") {
      line.config.anonymousPerPrefix = parseCount(arg, value(arg));
    } else if (arg == "--login-refusals-per-address") {
      line.config.loginRefusalsPerAddress = parseBudget(arg, value(arg));
    } else if (arg == "--login-refusals-per-prefix") {
      line.config.loginRefusalsPerPrefix = parseBudget(arg, value(arg));
    } else if (arg == "--login-refusal-window") {
      line.config.loginRefusalWindow = parseDuration(arg, value(arg));
    } else if (arg == "--web-sessions-per-login") {
      line.config.webSessionsPerLogin = parseCount(arg, value(arg));
    } else if (arg == "--controllers") {
      line.config.controllersUrl = value(arg);
    } else if (arg == "--controllers-token") {
      line.config.controllersToken = value(arg);
    } else if (arg == "--controllers-ca") {
      line.config.controllersCa = value(arg);
    } else if (arg == "--controllers-timeout") {
      line.config.controllersTimeout = parseShortDuration(arg, value(arg));
      // As for the first request, milliseconds are welcome but zero is not: a controller would
      // have no time to answer. --controllers-fresh below does take 0.
      if (line.config.controllersTimeout.count() == 0) {
        throw std::invalid_argument("--controllers-timeout needs a time above 0");
      }
    } else if (arg == "--controllers-fresh") {
      line.config.controllersFresh = parseShortDuration(arg, value(arg));
    } else if (arg == "--controllers-connections") {
      const unsigned count = parseCount(arg, value(arg));
      if (count == 0 || count > 10000) {
        throw std::invalid_argument("--controllers-connections needs 1 to 10000");
      }
      line.config.controllersConnections = count;
    } else if (arg == "--controllers-max-depth") {
      const unsigned depth = parseCount(arg, value(arg));
      // Handling a parsed value recurses once a level: tens of thousands reach the stack's end.
      if (depth > 1000) throw std::invalid_argument("--controllers-max-depth needs at most 1000");
      // The limit above keeps the number well inside the int range, so the cast cannot change it.
      // The same holds for the day counts below.
      line.config.controllersMaxDepth = static_cast<int>(depth);
    } else if (arg == "--session-controllers") {
      line.config.sessionControllers = parseCount(arg, value(arg));
    } else if (arg == "--serve-lwm2m-rest") {
      line.config.lwm2mRest = parseHostPort(value(arg));
    } else if (arg == "--history-db") {
      line.config.historyDb = value(arg);
    } else if (arg == "--history-days") {
      const unsigned days = parseCount(arg, value(arg));
      // A hundred years: more is a typo, and would overflow the store's clock arithmetic.
      if (days > 36500) throw std::invalid_argument("--history-days needs at most 36500");
      line.config.historyDays = static_cast<int>(days);
    } else if (arg == "--raw-days") {
      const unsigned days = parseCount(arg, value(arg));
      if (days > 36500) throw std::invalid_argument("--raw-days needs at most 36500");
      line.config.rawDays = static_cast<int>(days);
    } else if (arg == "--history-concurrency") {
      const unsigned count = parseCount(arg, value(arg));
      if (count == 0) throw std::invalid_argument("--history-concurrency needs at least 1");
      line.config.historyConcurrency = count;
    } else if (arg == "--audit-reads") {
      line.config.auditReads = true;
    } else if (arg == "--audit-refusals-per-minute") {
      line.config.auditRefusalsPerMinute = parseCount(arg, value(arg));
    } else if (arg == "--audit-refusal-peers") {
      line.config.auditRefusalPeers = parseCount(arg, value(arg));
    } else if (arg == "--journal-page") {
      // Stored first and checked afterwards; this does no harm, as the throw discards the whole
      // CommandLine.
      line.config.journalPage = parseCount(arg, value(arg));
      // Far above what a page can show; more would undo the point of pages.
      if (line.config.journalPage > 100000) {
        throw std::invalid_argument("--journal-page needs at most 100000");
      }
    } else {
      // Reached by misspelled options and by stray words without dashes. For a line of a
      // configuration file, withConfigFile adds the file and line number to this text.
      throw std::invalid_argument("unknown argument '" + std::string(arg) + "'; see --help");
    }
  }
  // A rule that ties two options together does not fit in this function as it is: every setting of
  // a configuration file is also parsed alone, with defaults for the rest, and could fail there
  // although the complete list is fine.
  return line;
}

}  // namespace server
