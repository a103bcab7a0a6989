/*
 * Turns the argument vector into a CommandLine, or throws on the first argument it can't use. The
 * arguments first pass through withConfigFile, and one loop then reads the list that comes back,
 * so settings from either source meet the same checks. The mode is settled early for user add,
 * because it decides which options the loop accepts. Options not given leave the defaults of
 * DispatchConfig in place, and a repeated option overwrites its earlier value.
 */
#include "server/CommandLine.h"

#include "server/ConfigFile.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace server {
namespace {

// The whole text must be digits: from_chars takes no leading space or sign for an unsigned, "8x"
// stops before the end, and a number too large for unsigned sets ec. Zero is refused as well, so a
// caller never gets 0 back.
unsigned parseCount(std::string_view option, std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
    throw std::invalid_argument(std::string(option) + " needs a positive whole number");
  }
  return value;
}

}  // namespace

std::string usageText() {
  return R"(Usage:
  kaldora-dispatchd [options]          run the dispatch server with its built-in simulator
  kaldora-dispatchd user add LOGIN [--users FILE] [--config FILE]
                                       add LOGIN to the users file, or replace its password;
                                       the password is read from standard input (one line),
                                       or asked for twice on a terminal without echo
  kaldora-dispatchd --help             show this text

Options:
  --config FILE          read options from FILE first, one "KEY = VALUE" per line: KEY is a
                         long option without its dashes, a flag takes true or false, lines
                         starting with '#' are comments; options on the command line win.
                         user add takes only the users file from it.
  --listen HOST:PORT     address for the consoles (default 127.0.0.1:7575; port 0 picks a
                         free port). Prints "listening on HOST:PORT" to stderr once ready.
  --users FILE           users file, one "LOGIN argon2id-hash" line per login
                         (default ./users). Every login names one controller; the simulator
                         runs one controller per login. Read at start.
  --audit-log FILE       audit log, one JSON line per call, never a password
                         (default ./audit.log)
  --sim-control HOST:PORT
                         turn on the simulator's control endpoint (loopback addresses only):
                         GET /sim/LOGIN shows a controller, POST /sim/LOGIN with
                         {"alarmBits":N,"sensorFaults":N,"reachable":true|false,
                          "clockRequests":true|false,"outdoor":N} steers it
  --sim-scenario FILE    start state of the simulated controllers, JSON
                         {"LOGIN": {same fields as the control endpoint}, ...}
  --no-anonymous-read    reads need a session authorized (Auth) for the controller's login;
                         by default reads without a password are allowed
  --threads N            I/O threads (default: one per core)
  --max-connections N    open connections at most (default 16000)

Methods (POST /datasnap/rest/<Class>/%22<Method>%22/ with {"_parameters":[...]}):
  TClass1.Auth(login, password, kind), TSendRequest.SendReq(requestText, body, kind),
  TGetResponse.GetResp(). SIGINT or SIGTERM stops the server.
)";
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  // The callback runs this same parser on the setting it is handed and drops the result: only the
  // exception matters, which reports a bad setting by the parser's own rules.
  const auto all = withConfigFile(argc, argv, [](const ArgumentList& setting) {
    parseCommandLine(setting.argc(), setting.argv());
  });
  // From here argc and argv refer to the list owned by all, which therefore has to live until the
  // loop is done.
  argc = all.argc();
  argv = all.argv();
  CommandLine line;
  int i = 0;  // the loop below starts after it
  // Takes the argument after the option and moves i onto it, so the loop's own ++i then steps past
  // it. The next argument is taken whatever it looks like: "--users --listen" names a file called
  // --listen.
  const auto value = [&](std::string_view option) -> std::string {
    if (i + 1 >= argc) throw std::invalid_argument(std::string(option) + " needs a value");
    return argv[++i];
  };
  if (argc >= 2 && std::string_view(argv[1]) == "user") {
    if (argc < 4 || std::string_view(argv[2]) != "add") {
      throw std::invalid_argument("use: kaldora-dispatchd user add LOGIN [--users FILE]");
    }
    line.mode = CommandLine::Mode::AddUser;
    line.login = argv[3];
    // Leaves i on the login; the loop's first ++i moves to argv[4], the first option.
    i = 3;
  }
  for (++i; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a bad argument further along still throws instead of
      // showing the help.
      line.mode = CommandLine::Mode::Help;
    } else if (arg == "--users") {
      line.config.usersFile = value(arg);
    } else if (line.mode == CommandLine::Mode::AddUser) {
      // This branch's place in the chain is the rule: options tested above it work with user add,
      // those below belong to the server. A new option for user add has to go above it.
      throw std::invalid_argument("user add takes only --users FILE, not '" + std::string(arg) +
                                  "'");
    } else if (arg == "--listen") {
      line.config.listen = parseHostPort(value(arg));
    } else if (arg == "--audit-log") {
      line.config.auditLog = value(arg);
    } else if (arg == "--sim-control") {
      line.config.simControl = parseHostPort(value(arg));
    } else if (arg == "--sim-scenario") {
      line.config.simScenario = value(arg);
    } else if (arg == "--no-anonymous-read") {
      line.config.anonymousRead = false;
    } else if (arg == "--threads") {
      // The string from value lives until the end of this statement, long enough for the
      // string_view that parseCount reads.
      line.config.ioThreads = parseCount(arg, value(arg));
    } else if (arg == "--max-connections") {
      line.config.limits.maxConnections = parseCount(arg, value(arg));
    } else {
      throw std::invalid_argument("unknown argument '" + std::string(arg) + "'; see --help");
    }
  }
  return line;
}

}  // namespace server
