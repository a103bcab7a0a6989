/*
 * Turns "KEY = VALUE" lines into the words a command line would hold and merges them into the real
 * arguments. withConfigFile takes each --config out, has readConfigFile parse the file, lets the
 * caller's check try each setting alone, and inserts it ahead of the user's own options. A parser
 * that lets the last option win thus prefers the command line.
 */
#include "config/ConfigFile.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace server {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string where(const std::filesystem::path& path, int line) {
  return path.string() + " line " + std::to_string(line);
}

// Only the first '=' splits, so a value may contain more. "session-idle = 10m" gives two words,
// "audit-reads = true" only the flag, and false no words.
ConfigSetting parseSetting(const std::filesystem::path& path, int line, std::string_view text) {
  const auto equals = text.find('=');
  const auto key = trimmed(text.substr(0, equals));
  if (equals == std::string_view::npos || key.empty() ||
      key.find_first_of(kBlanks) != std::string_view::npos || key.starts_with('-')) {
    throw std::runtime_error(where(path, line) +
                             ": expected KEY = VALUE, KEY a long option without its dashes");
  }
  if (key == "config") {
    throw std::runtime_error(where(path, line) + ": a configuration file cannot name another");
  }
  ConfigSetting setting{line, std::string(key), {}};
  const auto value = trimmed(text.substr(equals + 1));
  if (value == "true") {
    setting.words = {"--" + setting.key};
  } else if (value != "false") {
    setting.words = {"--" + setting.key, std::string(value)};
  }
  return setting;
}

}  // namespace

ArgumentList::ArgumentList(std::vector<std::string> words) : words_(std::move(words)) {
  // The pointers lead into words_, so its strings must not change or move afterwards.
  for (const auto& word : words_) pointers_.push_back(word.c_str());
  pointers_.push_back(nullptr);
}

std::vector<ConfigSetting> readConfigFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read configuration file " + path.string());
  std::vector<ConfigSetting> settings;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto text = trimmed(line);
    if (text.empty() || text.starts_with('#')) continue;
    settings.push_back(parseSetting(path, number, text));
  }
  // getline ends the loop at the file's end and on a read error alike; without this test a
  // half-read file would pass as complete.
  if (in.bad()) throw std::runtime_error("cannot read configuration file " + path.string());
  return settings;
}

ArgumentList withConfigFile(int argc, const char* const* argv,
                            const std::function<void(const ArgumentList&)>& check) {
  std::vector<std::string> own;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--config") {
      own.emplace_back(argv[i]);
    } else if (i + 1 < argc) {
      files.emplace_back(argv[++i]);
    } else {
      throw std::invalid_argument("--config needs a value");
    }
  }
  // Settings go after the program name, or after "user add LOGIN".
  const bool addUser = own.size() >= 4 && own[1] == "user" && own[2] == "add";
  // min keeps the position valid for an empty argument list.
  auto at = own.begin() + (addUser ? 4 : std::min<std::ptrdiff_t>(1, std::ssize(own)));
  for (const auto& file : files) {
    for (const auto& setting : readConfigFile(file)) {
      if (addUser && setting.key != "users") continue;
      std::vector<std::string> alone{own.empty() ? std::string() : own.front()};
      alone.insert(alone.end(), setting.words.begin(), setting.words.end());
      try {
        check(ArgumentList(std::move(alone)));
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(where(file, setting.line) + ": " + e.what());
      }
      // insert may move the storage, so its returned iterator replaces the old one. Stepping past
      // the new words keeps settings in file order, and a later file wins over an earlier one.
      at = own.insert(at, setting.words.begin(), setting.words.end()) + std::ssize(setting.words);
    }
  }
  return ArgumentList(std::move(own));
}

}  // namespace server
