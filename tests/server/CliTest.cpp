// The kaldora-dispatchd program itself: user add from standard input, start and SIGTERM.
#include "HttpClient.h"
#include "support/DispatchdProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace servertest {
namespace {

// The program with its standard input on a pipe and its messages in a log in the test's folder.
struct Program : testsupport::DispatchdChild {
  Program(std::vector<std::string> args, const std::filesystem::path& dir)
      : DispatchdChild(std::move(args), dir, true) {}
};

// Each test gets a folder of its own, made before it and deleted after it. The tests run the
// program as a child process and judge it by its exit status, its message lines and the files it
// leaves. SetUp removes the users file because a folder left by an earlier run under the same
// process id would otherwise bring old logins along.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir);
    std::filesystem::remove(users);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Copies the whole file through its stream buffer. A users file that does not exist gives an
  // empty string, just as an empty one does, so callers need no separate case.
  std::string usersText() const {
    std::stringstream text;
    text << std::ifstream(users).rdbuf();
    return text.str();
  }

  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kaldora-cli-test-" + std::to_string(getpid()));
  // Declared after `dir` because members are initialized in declaration order and this one is
  // built from it.
  const std::filesystem::path users = dir / "users";
};

TEST_F(Cli, UserAddStoresAnArgon2idHashFromStandardInput) {
  {
    Program add({"user", "add", "k7", "--users", users.string()}, dir);
    add.writeInput("Sesame-Open-42\n");
    EXPECT_EQ(add.exitStatus(), 0);
  }
  const std::string first = usersText();
  // `rfind(text, 0)` can match only at position 0, so comparing it with 0 is a starts-with test;
  // the other tests here check message prefixes the same way.
  EXPECT_EQ(first.rfind("k7 $argon2id$", 0), 0u) << first;
  EXPECT_EQ(first.find("Sesame-Open-42"), std::string::npos);
  // The mask keeps only the read bit for others, so the check holds whatever the owner and group
  // bits are.
  EXPECT_EQ(std::filesystem::status(users).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  {
    Program add({"user", "add", "k8", "--users", users.string()}, dir);
    add.writeInput("other\n");
    EXPECT_EQ(add.exitStatus(), 0);
  }
  {  // an existing login is replaced only when asked to
    Program add({"user", "add", "k7", "--users", users.string()}, dir);
    add.writeInput("Changed-43\n");
    EXPECT_NE(add.errorLine().find("--replace"), std::string::npos);
    EXPECT_EQ(add.exitStatus(), 1);
    // `first` is the whole file as it stood after the first add, so finding it at position 0 shows
    // that k7's line kept its old hash after the refusal, with k8's line behind it.
    EXPECT_EQ(usersText().find(first), 0u);
  }
  {  // replacing k7's password keeps one line for it
    Program add({"user", "add", "k7", "--users", users.string(), "--replace"}, dir);
    add.writeInput("Changed-43\n");
    EXPECT_EQ(add.exitStatus(), 0);
  }
  const std::string after = usersText();
  // One line each for k7 and k8. Had the replacement been appended instead, there would be three.
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
  EXPECT_EQ(after.find(first), std::string::npos);
  EXPECT_NE(after.find("k8 $argon2id$"), std::string::npos);

  Program empty({"user", "add", "k9", "--users", users.string()}, dir);
  // Input without any text is refused with status 1 rather than stored as an empty password.
  empty.writeInput("");
  EXPECT_EQ(empty.exitStatus(), 1);
}

TEST_F(Cli, ServesOnAnEphemeralPortAndStopsOnSigterm) {
  {
    Program add({"user", "add", "k1", "--users", users.string()}, dir);
    add.writeInput("pw\n");
    // Fatal, unlike the checks on the server's exit, because the login below depends on this user.
    ASSERT_EQ(add.exitStatus(), 0);
  }
  // Port 0 lets the system pick a free port, so the test cannot collide with another server. The
  // port actually taken is known only from the "listening on" line read next.
  Program server({"--listen", "127.0.0.1:0", "--users", users.string(), "--audit-log",
                  (dir / "audit.log").string()},
                 dir);
  const std::string line = server.errorLine();
  ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
  const auto port = *testsupport::listeningPort(line);
  ASSERT_NE(port, 0);
  HttpClient client(port);
  // Reads need a login unless the configuration allows them without one.
  EXPECT_EQ(client.read("k1/26244/0").status, 500u);
  ASSERT_EQ(client.auth("k1", "pw").result(), "АВТОРИЗАЦИЯ ПРОЙДЕНА");
  EXPECT_EQ(lines(client.read("k1/26244/0").result()).size(), 55u);
  ASSERT_EQ(server.signal(SIGTERM), 0);
  // Status 0 means the program handled SIGTERM and ended by itself.
  EXPECT_EQ(server.exitStatus(), 0);
}

// The socket systemd gives a Type=notify service, bound in the test's folder.
class NotifySocket {
 public:
  // Puts the socket's path into the test process's own environment, so the object has to be made
  // before the Program that is to find it there.
  explicit NotifySocket(const std::filesystem::path& path) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `copy` writes no terminating zero. The structure starts zeroed and the last byte is left out
    // of the copy, which keeps the path terminated.
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind " + path.string());
    }
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  // Takes the variable away again so that programs started by later tests do not get a path nobody
  // listens on.
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(socket_);
  }

  // The next message; empty when none came within 60 s.
  std::string message() {
    pollfd ready{socket_, POLLIN, 0};
    // A timeout gives 0 and an error -1. Both end as an empty message, so a silent server fails
    // the caller's comparison instead of hanging the test.
    if (poll(&ready, 1, 60000) != 1) return {};
    char text[512];
    // On a datagram socket one recv takes exactly one message, so READY and STOPPING cannot run
    // together.
    const auto size = recv(socket_, text, sizeof text, 0);
    return size > 0 ? std::string(text, static_cast<std::size_t>(size)) : std::string();
  }

 private:
  int socket_ = -1;
};

TEST_F(Cli, ConfigFileSetsOptionsTheCommandLineOverridesAndSystemdHearsReadyAndStopping) {
  {
    Program add({"user", "add", "k1", "--users", users.string()}, dir);
    add.writeInput("pw\n");
    ASSERT_EQ(add.exitStatus(), 0);
  }
  const auto config = dir / "dispatchd.conf";
  // The file asks for port 1; the `--listen` on the command line below has to win with port 0.
  std::ofstream(config) << "# as installed\nlisten = 127.0.0.1:1\nusers = " << users.string()
                        << "\naudit-log = " << (dir / "audit.log").string()
                        << "\nanonymous-read = true\n";
  NotifySocket systemd(dir / "notify");
  Program server({"--config", config.string(), "--listen", "127.0.0.1:0"}, dir);
  const std::string line = server.errorLine();
  ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
  const std::string ready = systemd.message();
  EXPECT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready;
  // The ready message must repeat the listening line, compared without that line's last character.
  EXPECT_NE(ready.find(line.substr(0, line.size() - 1)), std::string::npos) << ready;
  // Ready means listening: a read succeeds straight away, anonymously.
  HttpClient client(*testsupport::listeningPort(line));
  EXPECT_EQ(lines(client.read("k1/26244/0").result()).size(), 55u);
  ASSERT_EQ(server.signal(SIGTERM), 0);
  EXPECT_EQ(systemd.message(), "STOPPING=1");
  EXPECT_EQ(server.exitStatus(), 0);

  std::ofstream(config) << "users = " << users.string() << "\nlisten = nowhere\n";
  Program bad({"--config", config.string()}, dir);
  EXPECT_EQ(bad.errorLine().rfind("kaldora-dispatchd: " + config.string() + " line 2: ", 0), 0u);
  EXPECT_EQ(bad.exitStatus(), 1);
}

TEST_F(Cli, HistoryOptionsFromTheConfigFileAndASupervisorLogin) {
  {
    Program add({"user", "add", "chief", "--users", users.string(), "--supervisor"}, dir);
    add.writeInput("pw\n");
    ASSERT_EQ(add.exitStatus(), 0);
  }
  EXPECT_NE(usersText().find(" supervisor\n"), std::string::npos) << usersText();
  // The unusual name separates the setting from the default: this file must appear and history.db
  // must not.
  const auto history = dir / "elsewhere.db";
  const auto config = dir / "dispatchd.conf";
  std::ofstream(config) << "users = " << users.string()
                        << "\naudit-log = " << (dir / "audit.log").string()
                        << "\nhistory-db = sqlite:" << history.string()
                        << "\nhistory-days = 7\nraw-days = 2\n";
  Program server({"--config", config.string(), "--listen", "127.0.0.1:0"}, dir);
  const std::string line = server.errorLine();
  ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
  EXPECT_TRUE(std::filesystem::exists(history));
  EXPECT_FALSE(std::filesystem::exists(dir / "history.db"));
  ASSERT_EQ(server.signal(SIGTERM), 0);
  EXPECT_EQ(server.exitStatus(), 0);

  // Zero days is refused for both options. Each round rewrites the file with the wrong setting on
  // its second line.
  for (const char* wrong : {"history-days = 0", "raw-days = 0"}) {
    std::ofstream(config) << "users = " << users.string() << "\n" << wrong << "\n";
    Program bad({"--config", config.string()}, dir);
    EXPECT_EQ(bad.errorLine().rfind("kaldora-dispatchd: " + config.string() + " line 2: ", 0), 0u)
        << wrong;
    EXPECT_EQ(bad.exitStatus(), 1);
  }
}

TEST_F(Cli, SighupReopensTheAuditLogAndAnEmptyUsersFileIsSaid) {
  std::ofstream(users) << "# nobody yet\n";
  std::filesystem::permissions(
      users, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto log = dir / "audit.log";
  Program server(
      {"--listen", "127.0.0.1:0", "--users", users.string(), "--audit-log", log.string()}, dir);
  // With no logins the warning comes before the listening line, so the two reads must stay in this
  // order.
  EXPECT_NE(server.errorLine().find("warning: no logins in"), std::string::npos);
  const std::string line = server.errorLine();
  ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
  const auto port = *testsupport::listeningPort(line);
  // As logrotate does: move the file away, then SIGHUP; later entries go to a new file.
  std::filesystem::rename(log, dir / "audit.log.1");
  ASSERT_EQ(server.signal(SIGHUP), 0);
  // The signal is handled at some later moment, so the test keeps causing log entries until the
  // new file appears, for at most 100 rounds of 50 ms, about 5 s plus the requests.
  for (int i = 0; i < 100 && !std::filesystem::exists(log); ++i) {
    HttpClient(port).auth("k1", "pw");  // logged: a login
    usleep(50000);
  }
  ASSERT_TRUE(std::filesystem::exists(log));
  // Compares the full mode: the reopened log must be readable and writable by its owner and by
  // nobody else.
  EXPECT_EQ(std::filesystem::status(log).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(server.signal(SIGTERM), 0);
  EXPECT_EQ(server.exitStatus(), 0);
}

TEST_F(Cli, BadArgumentsAndAMissingUsersFileFailWithAMessage) {
  // The first element spells out its type so that the list's element type can be deduced; the
  // others may then be plain braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--listen", "nowhere"},
        {"--bogus"},
        {"--anonymous-idle", "10x"},
        {"--max-connections-per-peer", "0"},
        {"--users", (dir / "missing").string(), "--listen", "127.0.0.1:0"}}) {
    Program program(args, dir);
    EXPECT_NE(program.errorLine().find("kaldora-dispatchd: "), std::string::npos);
    EXPECT_EQ(program.exitStatus(), 1);
  }
}

}  // namespace
}  // namespace servertest
