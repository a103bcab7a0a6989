// console.conf: where it is looked for, what it says, and how a bad line is reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/ConsoleConf.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a small tree of its own under the temporary folder. The environment is a map, so
// the machine's real HOME and XDG_CONFIG_HOME have no say.
struct ConsoleConfFiles : testing::Test {
  ConsoleConfFiles() { fs::create_directories(program); }
  ~ConsoleConfFiles() override { fs::remove_all(root); }

  std::optional<fs::path> find() {
    // An unset name gives a null pointer, as getenv does, which keeps it distinct from a variable
    // set to an empty text.
    return findConsoleConf(program, [this](const char* name) -> const char* {
      const auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  }
  fs::path write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
  }

  // The process id keeps test processes running at once out of each other's folders. root must
  // stay declared before program and env, which are built from it.
  const fs::path root = fs::temp_directory_path() / ("kaldora-conf-" + std::to_string(getpid()));
  const fs::path program = root / "bin";
  std::map<std::string, std::string> env{{"HOME", (root / "home").string()}};
};

TEST_F(ConsoleConfFiles, BesideTheProgramFirstThenXdgConfigHomeThenTheHomeConfig) {
  EXPECT_EQ(find(), std::nullopt);
  const auto home = write(root / "home/.config/kaldora/console.conf", "");
  EXPECT_EQ(find(), home);
  env["XDG_CONFIG_HOME"] = (root / "xdg").string();
  EXPECT_EQ(find(), std::nullopt);  // an XDG folder set is the only one looked at
  const auto xdg = write(root / "xdg/kaldora/console.conf", "");
  EXPECT_EQ(find(), xdg);
  // A relative XDG_CONFIG_HOME counts as unset, so the search falls back to the file under HOME.
  env["XDG_CONFIG_HOME"] = "relative/not/allowed";
  EXPECT_EQ(find(), home);
  const auto beside = write(program / "console.conf", "");
  EXPECT_EQ(find(), beside);
}

TEST_F(ConsoleConfFiles, KeysCommentsAndBadLines) {
  std::ostringstream problems;
  const auto file = write(root / "console.conf",
                          "# TLS to the dispatch server\n"
                          "  protocol = https  \n"
                          "\n"
                          "ca-file = dispatchd.crt\n"
                          "colour = red\n"
                          "protocol = ftp\n"
                          "just words\n");
  const ConsoleConf conf = readConsoleConf(file, problems);
  EXPECT_TRUE(conf.https);
  // A relative ca-file is taken from the folder of the configuration file, not from the working
  // directory.
  EXPECT_EQ(conf.caFile, (root / "dispatchd.crt").string());
  const std::string said = problems.str();
  for (const char* expected :
       {"line 5: unknown key \"colour\"", "line 6: protocol is https or tcp/ip",
        "line 7: expected \"key = value\""}) {
    EXPECT_NE(said.find(expected), std::string::npos) << expected << "\n" << said;
  }

  serverlink::ConnectionParams params;
  applyConsoleConf(conf, params);
  EXPECT_EQ(params.get(2), "CommunicationProtocol=https");
  EXPECT_EQ(params.count(), 6u);
  // A default configuration writes tcp/ip back explicitly, so an https set earlier does not
  // linger.
  applyConsoleConf(ConsoleConf{}, params);
  EXPECT_EQ(params.get(2), "CommunicationProtocol=tcp/ip");
}

}  // namespace
