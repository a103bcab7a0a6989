#include "app/SettingsLocation.h"

#include <unistd.h>

#include "kit/Errors.h"

namespace {

constexpr const char* kFileName = "config";

}  // namespace

std::filesystem::path userSettingsFolder(const Environment& env) {
  const auto fromEnvironment = [&env](const char* name) {
    const char* value = env(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
  };
  // Relative values are to be ignored, as the XDG base directories have it.
  std::filesystem::path base = fromEnvironment("XDG_CONFIG_HOME");
  if (!base.is_absolute()) {
    const std::filesystem::path home = fromEnvironment("HOME");
    if (!home.is_absolute()) return {};
    base = home / ".config";
  }
  return base / "kaldora";
}

std::optional<std::filesystem::path> settingsFileToRead(const std::filesystem::path& programFolder,
                                                        const std::filesystem::path& userFolder) {
  if (std::filesystem::exists(programFolder / kFileName)) return programFolder / kFileName;
  if (!userFolder.empty() && std::filesystem::exists(userFolder / kFileName)) {
    return userFolder / kFileName;
  }
  return std::nullopt;
}

std::filesystem::path settingsFileToSave(const std::filesystem::path& programFolder,
                                         const std::filesystem::path& userFolder,
                                         std::optional<bool> programFolderWritable) {
  // A file beside the program is saved there even in a read-only folder: saved
  // anywhere else it would be shadowed by it at the next load. The save then
  // fails and says so.
  if (auto read = settingsFileToRead(programFolder, userFolder)) return *read;
  const bool writable =
      programFolderWritable.value_or(::access(programFolder.c_str(), W_OK | X_OK) == 0);
  if (writable || userFolder.empty()) return programFolder / kFileName;
  std::error_code error;
  // Owner-only, as the XDG base directories ask for a folder they create.
  if (std::filesystem::create_directories(userFolder, error)) {
    std::filesystem::permissions(userFolder, std::filesystem::perms::owner_all, error);
  }
  if (error) {
    throw kit::EFileError("Не удается создать папку \"" + userFolder.string() + "\". " +
                          error.message());
  }
  return userFolder / kFileName;
}
