#pragma once
#include "server/DispatchConfig.h"

#include <string>

namespace server {

// What kaldora-dispatchd was asked to do.
struct CommandLine {
  enum class Mode { Serve, AddUser, Help };
  Mode mode = Mode::Serve;
  DispatchConfig config;
  std::string login;        // for user add
  bool replace = false;     // user add may replace an existing login
  bool supervisor = false;  // user add: a supervisor, who names no controller
};

// Throws std::invalid_argument with a text that names the bad argument.
CommandLine parseCommandLine(int argc, const char* const* argv);

std::string usageText();

}  // namespace server
