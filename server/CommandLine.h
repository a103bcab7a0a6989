#pragma once
#include "server/DispatchConfig.h"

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
};

// Throws std::invalid_argument with a text that names the bad argument.
CommandLine parseCommandLine(int argc, const char* const* argv);

std::string usageText();

}  // namespace server
