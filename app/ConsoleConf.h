#pragma once
// The console's optional settings file, console.conf: "key = value" lines,
// '#' comments. Looked for beside the program first, then in
// $XDG_CONFIG_HOME/kaldora/ (~/.config/kaldora/ by default); read once at
// start. Without it the console links in plain HTTP as it always did.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/SettingsLocation.h"
#include "link/ConnectionParams.h"
#include "link/Transport.h"

struct ConsoleConf {
  // protocol = https: TLS to the server, its certificate verified.
  bool https = false;
  // ca-file = PATH: the CA or the server's own certificate (PEM); empty for
  // the system's trust store. A relative path is taken from the file's folder.
  std::string caFile;
};

// Where console.conf is, if anywhere: beside the program, else in the user's
// settings folder (userSettingsFolder).
std::optional<std::filesystem::path> findConsoleConf(const std::filesystem::path& programFolder,
                                                     const Environment& env);

// Reads file; a line with an unknown key or a bad value is reported on
// problems with its number and leaves that setting at its default.
ConsoleConf readConsoleConf(const std::filesystem::path& file, std::ostream& problems);

// The settings found for the program in programFolder, or the defaults.
ConsoleConf loadConsoleConf(const std::filesystem::path& programFolder, std::ostream& problems);

// The transport for the console's connection with these settings.
std::unique_ptr<serverlink::Transport> consoleTransport(const ConsoleConf& conf);

// Sets the connection parameters' protocol entry (index 2) as the settings say.
void applyConsoleConf(const ConsoleConf& conf, serverlink::ConnectionParams& params);
