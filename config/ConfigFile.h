#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace server {

// Program arguments that own their text, for a parser that takes argc and argv.
class ArgumentList {
 public:
  explicit ArgumentList(std::vector<std::string> words);
  ArgumentList(const ArgumentList&) = delete;
  ArgumentList& operator=(const ArgumentList&) = delete;

  int argc() const { return static_cast<int>(words_.size()); }
  const char* const* argv() const { return pointers_.data(); }
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
  std::vector<const char*> pointers_;  // into words_, ending in a null pointer
};

// One setting of a configuration file as command-line words: "listen = 0.0.0.0:7575" gives
// {"--listen", "0.0.0.0:7575"}, "no-anonymous-read = true" gives {"--no-anonymous-read"} and
// "= false" gives nothing.
struct ConfigSetting {
  int line = 0;
  std::string key;
  std::vector<std::string> words;
};

// Reads "KEY = VALUE" lines; blank lines and lines starting with '#' are skipped. Throws
// std::runtime_error naming the file, and the line where one is at fault.
std::vector<ConfigSetting> readConfigFile(const std::filesystem::path& path);

// The program's arguments with "--config FILE" replaced by the file's settings, placed before
// the command line's own options so that those, coming later, win. "user add LOGIN" takes only
// the users file from it. `check` parses one setting's words alone (program name first) and
// throws std::invalid_argument for a bad one; the error is given the file and line.
ArgumentList withConfigFile(int argc, const char* const* argv,
                            const std::function<void(const ArgumentList&)>& check);

}  // namespace server
