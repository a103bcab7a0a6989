/*
 * Drives a console against a real server on loopback and checks the settings file, the connection
 * parameters and what the window shows. The fixture holds the error recorder, the virtual clock
 * and the server, and each test builds its own LiveConsole on that server's port. The console
 * starts with a four-line config in a fresh folder: login, address, host and name, each ended by
 * CR LF. Tests then act through the settings page, which loads and saves that file, or through the
 * status panel, whose press reads it and turns the connection on or off.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "LiveConsole.h"

namespace {

using apptest::LiveConsole;
using apptest::LiveServer;

// The console is a local of each test, so it is destroyed before the server, clock and recorder it
// works with.
class ConnectionSettings : public testing::Test {
 protected:
  // Returns the bytes as they stand, CR LF included, so that a test can compare the exact file. A
  // file that cannot be opened reads as an empty string.
  std::string readConfig(const LiveConsole& c) {
    std::ifstream in(c.folder / "config", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  apptest::Recorder errors;
  kit::VirtualClock clock;
  // Held by pointer so that a test can take the server down or put one with other options in its
  // place.
  std::unique_ptr<LiveServer> server = std::make_unique<LiveServer>(datatest::freshFolder());
};

TEST_F(ConnectionSettings, SettingsPageLoadsTheFileEveryVisitAndSaveWritesIt) {
  LiveConsole c(clock, server->port());
  // Selecting page 1 is what reads the file; the fields below are compared with the four lines
  // LiveConsole wrote.
  c.form.TabControl1.selectByUser(1);
  EXPECT_EQ(c.form.Edit1.text(), datatest::kLogin);
  EXPECT_EQ(c.form.Edit2.text(), "ул. Лесная, 7");
  EXPECT_EQ(c.form.Edit4.text(), "127.0.0.1");
  EXPECT_EQ(c.form.Label72.text(), "Котельная");
  EXPECT_EQ(c.form.Label19.text(), "ул. Лесная, 7");
  EXPECT_EQ(c.form.Memo3.lineCount(), 4u);

  // Edit5 holds the fourth line and Edit2 the second; the other two lines must come through the
  // save unchanged.
  c.form.Edit5.setText("Котельная №2");
  c.form.Edit2.setText("пр. Мира, 3");
  c.form.Button1.click();
  EXPECT_EQ(c.form.Label72.text(), "Котельная №2") << "shown at once";
  EXPECT_EQ(readConfig(c), datatest::kLogin + "\r\nпр. Мира, 3\r\n127.0.0.1\r\nКотельная №2\r\n");

  // Page 0 must leave the typed text alone, and the return to page 1 must overwrite it, so the
  // reload is tied to entering the settings page.
  c.form.Edit1.setText("unsaved");
  c.form.TabControl1.selectByUser(0);
  EXPECT_EQ(c.form.Edit1.text(), "unsaved") << "the heating page loads nothing";
  c.form.TabControl1.selectByUser(1);
  EXPECT_EQ(c.form.Edit1.text(), datatest::kLogin) << "unsaved edits replaced by the file";
  EXPECT_TRUE(errors.texts.empty());
}

// "Сохранить" where the file cannot be written: a read-only folder, a disk
// that fills up (the file size limit stands in). The operator is told which
// file, the old one stays whole, and nothing is left beside it.
TEST_F(ConnectionSettings, SaveThatCannotWriteSaysSoAndKeepsTheOldFile) {
  LiveConsole c(clock, server->port());
  c.form.TabControl1.selectByUser(1);
  const std::string before = readConfig(c);
  // The fixed start of the message. The system's reason follows it and is checked separately for
  // each kind of failure.
  const std::string named = "Не удается записать файл \"" + (c.folder / "config").string() + "\". ";
  // A failed ASSERT here leaves only the lambda and the test goes on, which is why the later
  // checks read the message with at(0): it throws on an empty list.
  const auto tryToSave = [&](const char* why) {
    errors.texts.clear();
    c.form.Edit5.setText("Котельная №3");
    c.form.Button1.click();
    ASSERT_EQ(errors.texts.size(), 1u) << why;
    EXPECT_EQ(errors.texts[0].substr(0, named.size()), named) << why;
    EXPECT_EQ(readConfig(c), before) << why;
    // The folder holds config alone, so a leftover temporary file would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.folder),
                            std::filesystem::directory_iterator()),
              1)
        << why << ": no temporary file left";
  };

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write fails with EFBIG instead, and the console can report it.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, since an unprivileged process can raise it again up to the
  // hard one.
  rlimit small = old;
  // In UTF-8 the address line alone takes 23 bytes: 8 Cyrillic letters of two bytes, 5 ASCII
  // characters and CR LF.
  small.rlim_cur = 16;  // the file takes more than that
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, the server's threads included, so it is lifted as soon
  // as this attempt is over.
  tryToSave("full disk");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(errors.texts.at(0).find("File too large"), std::string::npos);

  // Root writes into a read-only folder anyway (CI runs as root).
  if (::geteuid() != 0) {
    std::filesystem::permissions(c.folder, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    tryToSave("read-only folder");
    // Write permission has to come back before the console goes: its destructor removes the folder
    // and ignores errors, so the folder would stay behind.
    std::filesystem::permissions(c.folder, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_NE(errors.texts.at(0).find("Permission denied"), std::string::npos);
  }
}

TEST_F(ConnectionSettings, ShortFileStopsWithTheListErrorAndNoConnect) {
  LiveConsole c(clock, server->port());
  // Two lines of four: login and address are taken, and the missing third line raises the error
  // before the toggle or the parameters change.
  std::ofstream(c.folder / "config", std::ios::binary) << "login2\r\nадрес\r\n";
  c.form.Panel1.mouseDown();
  ASSERT_EQ(errors.texts.size(), 1u);
  EXPECT_EQ(c.form.Edit1.text(), "login2") << "lines before the missing one taken";
  EXPECT_EQ(c.form.Edit2.text(), "адрес");
  EXPECT_FALSE(c.state.ConnectToggle);
  EXPECT_FALSE(c.form.SQLConnection1.connected());
  EXPECT_EQ(c.form.SQLConnection1.Params().get(5), "HostName=127.0.0.1") << "parameters untouched";
}

TEST_F(ConnectionSettings, ConnectToggleKeepsSixParametersAndShowsTheState) {
  LiveConsole c(clock, server->port());
  // Several rounds show that reconnecting replaces parameters instead of adding to them: the count
  // is still 6 after each disconnect.
  for (int round = 0; round < 3; ++round) {
    c.form.Panel1.mouseDown();
    ASSERT_TRUE(c.form.SQLConnection1.connected());
    EXPECT_TRUE(c.console.Form5->visible());
    EXPECT_EQ(c.console.Form5->Edit1.text(), "");
    EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ УСТАНОВЛЕНО");
    EXPECT_EQ(c.form.Label4.textColor(), 0xFF007700u);
    EXPECT_EQ(c.state.ReadRotation, 6);
    c.form.Panel1.mouseDown();
    EXPECT_FALSE(c.form.SQLConnection1.connected());
    EXPECT_FALSE(c.console.Form5->visible());
    EXPECT_EQ(c.form.Label4.textColor(), 0xFFFF0000u);
    EXPECT_EQ(c.form.ProgressBar1.value(), 0);
    ASSERT_EQ(c.form.SQLConnection1.Params().count(), 6u);
    EXPECT_EQ(c.form.SQLConnection1.Params().get(5), "HostName=127.0.0.1");
  }
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(ConnectionSettings, FailedConnectShowsTheErrorAndTheNextClickTurnsBack) {
  LiveConsole c(clock, server->port());
  server.reset();  // nobody listens on the port now
  c.form.Panel1.mouseDown();
  ASSERT_EQ(errors.texts.size(), 1u);
  EXPECT_FALSE(errors.texts[0].empty());
  // The toggle stays true although nothing is connected, so the second press takes the
  // disconnecting branch and brings it back to false.
  EXPECT_TRUE(c.state.ConnectToggle) << "inverted before the open failed";
  EXPECT_FALSE(c.form.SQLConnection1.connected());
  EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ ОТСУТСТВУЕТ");
  c.form.Panel1.mouseDown();
  EXPECT_FALSE(c.state.ConnectToggle);
  EXPECT_EQ(errors.texts.size(), 1u) << "the not-connected branch raises nothing";
}

TEST_F(ConnectionSettings, WithoutSettingsFileTheDesignParametersAreUsed) {
  LiveConsole c(clock, server->port());
  std::filesystem::remove(c.folder / "config");
  // Names under .invalid never resolve, so a successful connection proves that the host came from
  // the parameters set beforehand.
  c.form.Edit4.setText("typed.invalid");
  c.form.Panel1.mouseDown();
  EXPECT_TRUE(c.form.SQLConnection1.connected()) << "the host typed but not saved is not used";
  c.form.Panel1.mouseDown();
  EXPECT_FALSE(c.form.SQLConnection1.connected());
}

TEST_F(ConnectionSettings, AnInstalledConsoleKeepsItsSettingsInTheUserFolder) {
  LiveConsole c(clock, server->port());
  const auto user = c.folder / "home" / "kaldora";
  std::filesystem::create_directories(user);
  // Moved, not copied: with no config left in the program's folder, the values shown can only come
  // from the user's.
  std::filesystem::rename(c.folder / "config", user / "config");
  c.console.userFolder = user;
  c.form.Panel1.mouseDown();
  EXPECT_EQ(c.form.Label72.text(), "Котельная") << "read from the user's folder";
  EXPECT_TRUE(c.form.SQLConnection1.connected());
  // Only the name is edited. The other three lines expected below are those the panel press loaded
  // from the file.
  c.form.Edit5.setText("Котельная №2");
  c.form.Button1.click();
  EXPECT_FALSE(std::filesystem::exists(c.folder / "config")) << "saved where it was read";
  std::ifstream in(user / "config", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            datatest::kLogin + "\r\nул. Лесная, 7\r\n127.0.0.1\r\nКотельная №2\r\n");
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(ConnectionSettings, EmptyPasswordPollsWithoutAuthorization) {
  // The new server starts before the old one is destroyed, so both run for a moment; port 0 and a
  // fresh folder keep them apart. The console must be built afterwards to get the new port.
  server = std::make_unique<LiveServer>(datatest::freshFolder(), 0, /*anonymousRead=*/true);
  LiveConsole c(clock, server->port());
  c.connectAndLogIn("");
  EXPECT_FALSE(c.state.Authorized);
  EXPECT_TRUE(c.state.Monitoring);
  EXPECT_EQ(c.form.Button6.text(), "Наблюдение");
  // The audit log is read back to show that no Auth was sent at all, rather than one sent and
  // refused.
  const auto calls = server->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Auth"), 0);
  EXPECT_TRUE(c.form.Timer1.enabled());
}

TEST_F(ConnectionSettings, ClosingTheMainWindowDisconnects) {
  LiveConsole c(clock, server->port());
  c.form.Panel1.mouseDown();
  ASSERT_TRUE(c.form.SQLConnection1.connected());
  // Closing the window has to drop the connection by itself, with no second press on the panel.
  c.form.close();
  EXPECT_FALSE(c.form.SQLConnection1.connected());
}

}  // namespace
