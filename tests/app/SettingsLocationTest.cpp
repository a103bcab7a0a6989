// Where the settings file is read and saved: beside the program as ever, in
// the user's folder for an installed program whose folder is not writable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/SettingsLocation.h"
#include "kit/Errors.h"

namespace {

namespace fs = std::filesystem;

class SettingsLocation : public testing::Test {
 protected:
  // The folder name repeats for every test in this process, so leftovers are wiped first. Only the
  // program's folder is made: the tests start with no user folder, which lets them see when a save
  // creates one.
  SettingsLocation() {
    fs::remove_all(root);
    fs::create_directories(program);
  }
  ~SettingsLocation() override { fs::remove_all(root); }

  // The process id keeps test programs running side by side apart. Must stay declared before the
  // two paths below, which are built from it in declaration order.
  fs::path root =
      fs::path(testing::TempDir()) / ("kaldora-settings-location-" + std::to_string(::getpid()));
  fs::path program = root / "bin";
  fs::path user = root / "home" / ".config" / "kaldora";
};

struct Case {
  const char* what;
  bool besideProgram;  // a config beside the program
  bool inUserFolder;   // a config in the user's folder
  bool programWritable;
  const char* read;   // "program", "user" or "" for none
  const char* saved;  // "program" or "user"
};

TEST_F(SettingsLocation, ReadsBesideTheProgramFirstAndSavesWhereItRead) {
  const Case cases[] = {
      {"an existing set-up keeps its file", true, false, true, "program", "program"},
      {"the program's file wins over the user's", true, true, true, "program", "program"},
      {"a read-only program folder's file is not shadowed by a save elsewhere", true, false, false,
       "program", "program"},
      {"an installed program reads the user's file", false, true, false, "user", "user"},
      {"the user's file even where the program's folder is writable", false, true, true, "user",
       "user"},
      {"first save of a program in its own folder", false, false, true, "", "program"},
      {"first save of an installed program", false, false, false, "", "user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a bare program folder, since a file from the row before, or a user
    // folder made by its save, would change the answer.
    fs::remove_all(root);
    fs::create_directories(program);
    if (c.besideProgram) std::ofstream(program / "config") << "a\r\n";
    if (c.inUserFolder) {
      fs::create_directories(user);
      std::ofstream(user / "config") << "b\r\n";
    }
    const auto where = [&](const std::string& name) {
      return (name == "program" ? program : user) / "config";
    };
    // Asked before the save path, because asking for that one can create the user's folder.
    const auto read = settingsFileToRead(program, user);
    // An empty string in the row stands for no file: its first character is the terminator, so
    // nullopt is expected.
    EXPECT_EQ(read, *c.read ? std::optional(where(c.read)) : std::nullopt);
    // Writability is passed in as a flag, so the read-only rows need no change of real permissions
    // and give the same result when run as root.
    EXPECT_EQ(settingsFileToSave(program, user, c.programWritable), where(c.saved));
  }
}

TEST_F(SettingsLocation, TheUserFolderIsMadeOwnerOnlyWhenFirstSavedTo) {
  EXPECT_EQ(settingsFileToSave(program, user, true), program / "config");
  EXPECT_FALSE(fs::exists(user)) << "nothing created for a save beside the program";
  EXPECT_EQ(settingsFileToSave(program, user, false), user / "config");
  // The mask keeps the permission bits together with the set-id and sticky bits, so anything
  // beyond 0700 fails the comparison.
  EXPECT_EQ(fs::status(user).permissions() & fs::perms::all, fs::perms::owner_all);
  // Without a user folder the program's folder is all there is.
  EXPECT_EQ(settingsFileToSave(program, {}, false), program / "config");
  EXPECT_EQ(settingsFileToRead(program, {}), std::nullopt);
}

TEST_F(SettingsLocation, AUserFolderThatCannotBeMadeIsAFileError) {
  // Makes only root/home, so that .config can be written as a plain file. A folder below a plain
  // file cannot be made even by root, which a folder without write permission would not guarantee.
  fs::create_directories(user.parent_path().parent_path());
  std::ofstream(user.parent_path()) << "a file where the folder goes";
  EXPECT_THROW(settingsFileToSave(program, user, false), kit::EFileError);
}

TEST_F(SettingsLocation, TheUserFolderFollowsTheXdgVariables) {
  // Copies the value, because the pointer from getenv may not survive a later setenv. An unset
  // variable stays distinct from an empty one.
  const auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto home = keep("HOME");
  const auto xdg = keep("XDG_CONFIG_HOME");
  const auto set = [](const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  struct Row {
    const char* home;
    const char* xdg;
    const char* folder;
  } rows[] = {
      {"/home/op", nullptr, "/home/op/.config/kaldora"},
      {"/home/op", "", "/home/op/.config/kaldora"},
      {"/home/op", "/srv/cfg", "/srv/cfg/kaldora"},
      {"/home/op", "relative/cfg", "/home/op/.config/kaldora"},  // relative: ignored
      {nullptr, "/srv/cfg", "/srv/cfg/kaldora"},
      {nullptr, nullptr, ""},
  };
  // The environment belongs to the whole process, so the rows use EXPECT, not ASSERT: a failed row
  // must still reach the restoring calls after the loop.
  for (const Row& row : rows) {
    set("HOME", row.home);
    set("XDG_CONFIG_HOME", row.xdg);
    EXPECT_EQ(userSettingsFolder(), fs::path(row.folder))
        << "HOME=" << (row.home ? row.home : "(unset)")
        << " XDG_CONFIG_HOME=" << (row.xdg ? row.xdg : "(unset)");
  }
  set("HOME", home ? home->c_str() : nullptr);
  set("XDG_CONFIG_HOME", xdg ? xdg->c_str() : nullptr);
}

}  // namespace
