// The configuration file: its settings become options placed before the command line's own.
#include "config/ConfigFile.h"

#include "config/CommandLine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace server {
namespace {

// Checks how a settings file turns into command line words and how the parser then reads them.
// Tests write text to a temporary file named after the process id and go one of two ways: `expand`
// and `error` run `withConfigFile` alone and look at the words or the exception text, while the
// others hand an argv to `parseCommandLine` and look at the typed configuration. Both ways read
// the file afresh on each call, so a test can rewrite it and reuse the same arguments. Refused
// settings are written one at a time, so each exception belongs to a single line.
class ConfigFile : public ::testing::Test {
 protected:
  // Removing a file that is already gone is not an error, which the test that deletes it itself
  // relies on.
  void TearDown() override { std::filesystem::remove(path); }

  // Replaces the whole content. Binary mode keeps the line ends as given, and the temporary stream
  // is closed at the end of the statement, so the text is on disk before anything reads it.
  void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

  // The arguments with --config naming the file, settings checked by `check`.
  std::vector<std::string> expand(
      std::vector<std::string> args,
      const std::function<void(const ArgumentList&)>& check = [](const ArgumentList&) {}) const {
    // The program name goes in before the pointers are collected, because `argv` points into the
    // strings of `args` and inserting later would move them.
    args.insert(args.begin(), "kaldora-dispatchd");
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    return withConfigFile(static_cast<int>(argv.size()), argv.data(), check).words();
  }

  // The error text of expanding the arguments; empty when there was none.
  std::string error(
      std::vector<std::string> args,
      const std::function<void(const ArgumentList&)>& check = [](const ArgumentList&) {}) const {
    try {
      // The words are dropped; only whether expanding throws matters here.
      expand(std::move(args), check);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kaldora-config-test-" + std::to_string(getpid()));
};

using Words = std::vector<std::string>;

TEST_F(ConfigFile, SettingsGoBeforeTheCommandLineSoThatItWins) {
  // Mixes CRLF and LF line ends, an empty line, leading blanks, an indented comment and a last
  // line without a line end.
  write(
      "# the service's settings\r\n"
      "\n"
      "   listen =  0.0.0.0:7575  \r\n"
      "users=/var/lib/kaldora/users\n"
      "\t# indented comment\n"
      "no-anonymous-read = true\n"
      "audit-reads = false\n"
      "sim-scenario = /etc/kaldora/a b#c.json");  // blanks and '#' inside a value; no last LF
  // A setting of `true` becomes a bare flag and one of `false` leaves no word at all. `--config`
  // and its value disappear, and the file's words stand directly after the program name, so the
  // later `--listen` from the command line overrides the file's.
  EXPECT_EQ(expand({"--listen", "127.0.0.1:0", "--config", path.string(), "--threads", "2"}),
            (Words{"kaldora-dispatchd", "--listen", "0.0.0.0:7575", "--users",
                   "/var/lib/kaldora/users", "--no-anonymous-read", "--sim-scenario",
                   "/etc/kaldora/a b#c.json", "--listen", "127.0.0.1:0", "--threads", "2"}));
  // Without --config nothing changes.
  EXPECT_EQ(expand({"--threads", "2"}), (Words{"kaldora-dispatchd", "--threads", "2"}));
}

TEST_F(ConfigFile, ControllerOptionsHaveTheSameNamesAsKeys) {
  write(
      "controllers = https://lwm2m.example:8443/api\n"
      "controllers-token = /etc/kaldora/lwm2m.token\n"
      "controllers-ca = /etc/kaldora/lwm2m-ca.crt\n"
      "controllers-timeout = 500ms\n"
      "controllers-fresh = 0\n"
      "controllers-connections = 200\n");
  // A named string, because `argv` keeps a pointer into it for every parse below.
  const std::string config = path.string();
  const char* argv[] = {"kaldora-dispatchd", "--config", config.c_str()};
  const auto line = parseCommandLine(3, argv);
  EXPECT_EQ(line.config.controllersUrl, "https://lwm2m.example:8443/api");
  EXPECT_EQ(line.config.controllersToken, "/etc/kaldora/lwm2m.token");
  EXPECT_EQ(line.config.controllersCa, "/etc/kaldora/lwm2m-ca.crt");
  EXPECT_EQ(line.config.controllersTimeout, std::chrono::milliseconds(500));
  // Zero is a valid value here, while the same zero is refused for `controllers-timeout` in the
  // list below.
  EXPECT_EQ(line.config.controllersFresh, std::chrono::milliseconds(0));
  EXPECT_EQ(line.config.controllersConnections, 200u);
  for (const char* bad :
       {"controllers-timeout = 0", "controllers-fresh = 1x", "serve-lwm2m-rest = nowhere",
        "controllers-connections = 0", "controllers-connections = many"}) {
    // The argv still names this path, so the next parse sees only the bad line.
    write(bad);
    EXPECT_THROW(parseCommandLine(3, argv), std::invalid_argument) << bad;
  }
}

TEST_F(ConfigFile, SessionAndLoginBoundsAndAnonymousReadsAreKeys) {
  const std::string config = path.string();
  const char* none[] = {"kaldora-dispatchd"};
  // With no file and no options, anonymous reads are off; the `true` checked below therefore comes
  // from the file.
  EXPECT_FALSE(parseCommandLine(1, none).config.anonymousRead);
  write(
      "anonymous-read = true\n"
      "anonymous-sessions-per-address = 16\n"
      "anonymous-sessions-per-prefix = 64\n"
      "login-refusals-per-address = 4\n"
      "login-refusals-per-prefix = 12\n"
      "login-refusal-window = 5m\n"
      "web-sessions-per-login = 3\n");
  const char* argv[] = {"kaldora-dispatchd", "--config", config.c_str()};
  const auto line = parseCommandLine(3, argv);
  EXPECT_TRUE(line.config.anonymousRead);
  EXPECT_EQ(line.config.anonymousPerAddress, 16u);
  EXPECT_EQ(line.config.anonymousPerPrefix, 64u);
  EXPECT_EQ(line.config.loginRefusalsPerAddress, 4);
  EXPECT_EQ(line.config.loginRefusalsPerPrefix, 12);
  EXPECT_EQ(line.config.loginRefusalWindow, std::chrono::minutes(5));
  EXPECT_EQ(line.config.webSessionsPerLogin, 3u);
  // The old flag is still taken, and the command line wins.
  const char* off[] = {"kaldora-dispatchd", "--config", config.c_str(), "--no-anonymous-read"};
  EXPECT_FALSE(parseCommandLine(4, off).config.anonymousRead);
  // The -1 must be refused rather than wrap round to a huge unsigned limit.
  for (const char* bad : {"login-refusals-per-address = 0", "anonymous-sessions-per-prefix = x",
                          "login-refusal-window = 1x", "web-sessions-per-login = -1"}) {
    write(bad);
    EXPECT_THROW(parseCommandLine(3, argv), std::invalid_argument) << bad;
  }
}

TEST_F(ConfigFile, ConnectionAndWebOptionsHaveTheSameNamesAsKeys) {
  write(
      "max-connections-per-prefix = 64\n"
      "first-request-timeout = 500ms\n"
      "web-host = Kotelnaya.Example\n"
      "web-host = [fd00::5]\n"
      "trusted-proxy = 10.0.0.5\n"
      "trusted-proxy = fd00:1::/64\n"
      "hsts-max-age = 0\n");
  const std::string config = path.string();
  const char* argv[] = {"kaldora-dispatchd", "--config", config.c_str(), "--web-host", "10.0.0.5"};
  // All five words count here. The refusals below pass 3, which leaves out `--web-host` and its
  // value, so only the file can cause the exception.
  const auto line = parseCommandLine(5, argv);
  EXPECT_EQ(line.config.limits.maxConnectionsPerPrefix, 64u);
  EXPECT_EQ(line.config.limits.firstRequestTimeout, std::chrono::milliseconds(500));
  // Repeated `web-host` settings add up, and the command line's value joins them instead of
  // replacing them. Names are stored in lower case and IPv6 addresses without their brackets.
  EXPECT_EQ(line.config.webHosts,
            (std::vector<std::string>{"kotelnaya.example", "fd00::5", "10.0.0.5"}));
  EXPECT_EQ(line.config.hstsMaxAge, std::chrono::seconds(0));
  EXPECT_EQ(line.config.trustedProxies.shown(),
            (std::vector<std::string>{"10.0.0.5/32", "fd00:1::/64"}));
  // Refused are a host with a port, a zero timeout, a proxy given by name, a prefix length of 40
  // where IPv4 has 32 bits, a zero limit and an unknown time unit.
  for (const char* bad : {"web-host = kotelnaya.example:7575", "first-request-timeout = 0",
                          "trusted-proxy = balancer.example", "trusted-proxy = 10.0.0.0/40",
                          "max-connections-per-prefix = 0", "hsts-max-age = 1y"}) {
    write(bad);
    EXPECT_THROW(parseCommandLine(3, argv), std::invalid_argument) << bad;
  }
}

TEST_F(ConfigFile, AuditAndJournalLimitsHaveTheSameNamesAsKeys) {
  write(
      "audit-refusals-per-minute = 10\n"
      "audit-refusal-peers = 500\n"
      "journal-page = 200\n"
      "history-days = 30\n"
      "raw-days = 3\n");
  const std::string config = path.string();
  const char* argv[] = {"kaldora-dispatchd", "--config", config.c_str()};
  const auto line = parseCommandLine(3, argv);
  EXPECT_EQ(line.config.auditRefusalsPerMinute, 10u);
  EXPECT_EQ(line.config.auditRefusalPeers, 500u);
  EXPECT_EQ(line.config.journalPage, 200u);
  EXPECT_EQ(line.config.historyDays, 30);
  EXPECT_EQ(line.config.rawDays, 3);
  // Besides zero and text, values that are too large are refused, 100001 for the page and 36501
  // for the days, as is a fraction of a day.
  for (const char* bad :
       {"audit-refusals-per-minute = 0", "audit-refusal-peers = many", "journal-page = 0",
        "journal-page = 100001", "raw-days = 0", "raw-days = 36501", "raw-days = 1.5"}) {
    write(bad);
    EXPECT_THROW(parseCommandLine(3, argv), std::invalid_argument) << bad;
  }
}

TEST_F(ConfigFile, UserAddTakesOnlyTheUsersFile) {
  write("listen = 0.0.0.0:7575\nusers = /var/lib/kaldora/users\n");
  // The `listen` setting is dropped, since only the users file concerns this command.
  EXPECT_EQ(expand({"user", "add", "k1", "--config", path.string()}),
            (Words{"kaldora-dispatchd", "user", "add", "k1", "--users", "/var/lib/kaldora/users"}));
  // Both `--users` pairs stay in the list, the file's first, so the parser meets the command
  // line's value last.
  EXPECT_EQ(expand({"user", "add", "k1", "--config", path.string(), "--users", "here"}),
            (Words{"kaldora-dispatchd", "user", "add", "k1", "--users", "/var/lib/kaldora/users",
                   "--users", "here"}));
}

TEST_F(ConfigFile, UserAddAsRootOrTheServiceTakesTheInstalledUsersFile) {
  write("listen = 0.0.0.0:7575\nusers = /var/lib/kaldora/users\n");
  // Parses `user add k1` plus the given words with `conf` in place of the installed configuration
  // file, and returns the users file it settled on.
  const auto usersFile = [&](std::vector<const char*> args, const std::filesystem::path& conf) {
    args.insert(args.begin(), {"kaldora-dispatchd", "user", "add", "k1"});
    return parseCommandLine(static_cast<int>(args.size()), args.data(), conf).config.usersFile;
  };
  // The test runs as root in CI; as another user, the default stays.
  const bool service = geteuid() == 0;
  EXPECT_EQ(usersFile({}, path), service ? "/var/lib/kaldora/users" : "users");
  EXPECT_EQ(usersFile({"--replace"}, path), service ? "/var/lib/kaldora/users" : "users");
  EXPECT_EQ(usersFile({"--users", "mine"}, path), "mine") << "a named file is not overridden";
  // An installed file that does not exist is passed over quietly, unlike one named with
  // `--config`, which is an error in the test below.
  EXPECT_EQ(usersFile({}, path.string() + ".absent"), "users") << "no installed server here";
  // Serving takes nothing from it unasked.
  const char* serve[] = {"kaldora-dispatchd"};
  EXPECT_EQ(parseCommandLine(1, serve, path).config.listen.port, 7575);
  EXPECT_EQ(parseCommandLine(1, serve, path).config.listen.host, "127.0.0.1");
}

TEST_F(ConfigFile, ErrorsNameTheFileAndLine) {
  const auto line2 = path.string() + " line 2: ";
  struct Case {
    const char* text;
    std::string error;
  };
  // The faulty line is the second each time, which also shows that comment lines are counted. A
  // missing equals sign, an empty key, a key with dashes in front and a key with a blank inside
  // share one message.
  const Case cases[] = {
      {"# ok\nlisten 0.0.0.0:7575\n", line2 + "expected KEY = VALUE"},
      {"# ok\n= 0.0.0.0:7575\n", line2 + "expected KEY = VALUE"},
      {"# ok\n--listen = 0.0.0.0:7575\n", line2 + "expected KEY = VALUE"},
      {"# ok\nsim control = 127.0.0.1:1\n", line2 + "expected KEY = VALUE"},
      {"# ok\nconfig = /etc/other.conf\n", line2 + "a configuration file cannot name another"},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(error({"--config", path.string()}).rfind(c.error, 0), 0u) << c.text;
  }
  // A setting the options parser refuses is checked alone, so that its line is named.
  write("users = u\nlisten = nowhere\n");
  // Each setting arrives as a small argument list of its own with the option's name at index 1, so
  // the `users` line passes and the `listen` line is refused.
  const auto refuseListen = [](const ArgumentList& setting) {
    if (setting.words().at(1) == "--listen") throw std::invalid_argument("bad address");
  };
  // The whole text is compared: file and line in front, then the check's own message unchanged.
  EXPECT_EQ(error({"--config", path.string()}, refuseListen), line2 + "bad address");

  // The file is removed on purpose: an unreadable file is reported by path, without a line number.
  std::filesystem::remove(path);
  EXPECT_EQ(error({"--config", path.string()}), "cannot read configuration file " + path.string());
  // Here `--config` is the last word, with nothing after it to take as a path.
  EXPECT_EQ(error({"--config"}), "--config needs a value");
}

}  // namespace
}  // namespace server
