/*
 * Finds and parses console.conf, then hands its settings to the link. loadConsoleConf joins the
 * search and the parser, and falls back to defaults when there is no file. The CA path goes into
 * the transport and the protocol into the connection parameters, so both calls need the same
 * ConsoleConf.
 */
#include "app/ConsoleConf.h"

#include <fstream>

#include "app/SettingsLocation.h"
#include "link/HttpTransport.h"

namespace {

constexpr const char* kFileName = "console.conf";

// Also strips the '\r' that getline leaves on lines ending in CRLF. Blank text returns early
// because substr would throw on npos.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<std::filesystem::path> findConsoleConf(const std::filesystem::path& programFolder,
                                                     const Environment& env) {
  // With an error_code, a folder that cannot be examined counts as having no file instead of
  // throwing.
  std::error_code ignored;
  if (std::filesystem::is_regular_file(programFolder / kFileName, ignored)) {
    return programFolder / kFileName;
  }
  const auto folder = userSettingsFolder(env);
  if (folder.empty()) return std::nullopt;
  if (std::filesystem::is_regular_file(folder / kFileName, ignored)) return folder / kFileName;
  return std::nullopt;
}

ConsoleConf readConsoleConf(const std::filesystem::path& file, std::ostream& problems) {
  ConsoleConf conf;
  std::ifstream in(file);
  if (!in) {
    problems << "kaldora-console: cannot read " << file.string() << "; using the defaults\n";
    return conf;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    const auto report = [&](const std::string& what) {
      problems << "kaldora-console: " << file.string() << " line " << number << ": " << what
               << "; ignored, the default stays: " << text << "\n";
    };
    // Only the first '=' splits the line: "ca-file = a=b.pem" gives the value "a=b.pem".
    const auto eq = text.find('=');
    if (eq == std::string::npos) {
      report("expected \"key = value\"");
      continue;
    }
    const std::string key = trimmed(text.substr(0, eq));
    const std::string value = trimmed(text.substr(eq + 1));
    if (key == "protocol") {
      if (value == "https" || value == "tcp/ip") {
        conf.https = value == "https";
      } else {
        report("protocol is https or tcp/ip");
      }
    } else if (key == "ca-file") {
      if (value.empty()) {
        report("ca-file needs a path");
      } else {
        // An absolute value replaces the folder when joined: beside /opt/k/console.conf, "ca.pem"
        // becomes /opt/k/ca.pem, while "/etc/ca.pem" stays as it is.
        conf.caFile = (file.parent_path() / value).string();
      }
    } else {
      report("unknown key \"" + key + "\"");
    }
  }
  return conf;
}

ConsoleConf loadConsoleConf(const std::filesystem::path& programFolder, std::ostream& problems) {
  const auto file = findConsoleConf(programFolder, processEnvironment);
  return file ? readConsoleConf(*file, problems) : ConsoleConf{};
}

std::unique_ptr<serverlink::Transport> consoleTransport(const ConsoleConf& conf) {
  serverlink::HttpTransport::Options options;
  options.caFile = conf.caFile;
  return std::make_unique<serverlink::HttpTransport>(options);
}

void applyConsoleConf(const ConsoleConf& conf, serverlink::ConnectionParams& params) {
  params.setValue("CommunicationProtocol", conf.https ? "https" : "tcp/ip");
}
