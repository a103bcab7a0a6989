#pragma once
// Where the console keeps its settings file "config". Beside the program, as it
// always was, when the file is there or the program's folder is writable; for a
// program installed in a system folder, in the user's own folder instead.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

// Reads an environment variable: null when it is not set.
using Environment = std::function<const char*(const char*)>;
inline const char* processEnvironment(const char* name) { return std::getenv(name); }

// $XDG_CONFIG_HOME/kaldora, or ~/.config/kaldora when that is not set (or not
// an absolute path); empty when neither is known. The console's files there:
// its settings file "config" and console.conf.
std::filesystem::path userSettingsFolder(const Environment& env = processEnvironment);

// The settings file to read: the one beside the program, else the one in the
// user's folder (empty: none); nothing when neither exists.
std::optional<std::filesystem::path> settingsFileToRead(const std::filesystem::path& programFolder,
                                                        const std::filesystem::path& userFolder);

// The settings file to save: the one read, else beside the program when its
// folder is writable, else in the user's folder, which is then created.
// programFolderWritable: tests state it; the program asks the system.
std::filesystem::path settingsFileToSave(const std::filesystem::path& programFolder,
                                         const std::filesystem::path& userFolder,
                                         std::optional<bool> programFolderWritable = {});
