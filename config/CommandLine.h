#pragma once
#include "config/DispatchConfig.h"

#include <filesystem>
#include <string>
#include <vector>

namespace server {

// What kaldora-dispatchd was asked to do.
struct CommandLine {
  enum class Mode { Serve, AddUser, TlsSelfSigned, Help };
  Mode mode = Mode::Serve;
  DispatchConfig config;
  std::string login;                  // for user add
  bool replace = false;               // user add may replace an existing login
  std::filesystem::path tlsOut;       // for tls-selfsigned
  std::vector<std::string> tlsHosts;  // for tls-selfsigned
  bool supervisor = false;            // user add: a supervisor, who names no controller
};

// The configuration file the package installs and the service reads.
inline constexpr const char* kInstalledConfigFile = "/etc/kaldora/dispatchd.conf";

// Throws std::invalid_argument with a text that names the bad argument. "user add" naming
// neither --users nor --config, run as root or as the service's user, takes the users file from
// installedConfig when that exists: the one the service reads.
CommandLine parseCommandLine(int argc, const char* const* argv,
                             const std::filesystem::path& installedConfig = kInstalledConfigFile);

std::string usageText();

}  // namespace server
