#pragma once
// A test's scratch folder, named with the process id and emptied first: a run that ended
// without cleaning up, whose process had the same id, would otherwise bring its files.
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

inline std::filesystem::path freshScratchFolder(
    const std::string& name,
    const std::filesystem::path& under = std::filesystem::temp_directory_path()) {
  auto folder = under / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace testsupport
