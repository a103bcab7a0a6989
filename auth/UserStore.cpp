#include "auth/UserStore.h"

#include "http/ShownText.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace server {
namespace {

constexpr std::size_t kMaxLoginBytes = 64;
// The third field of a supervisor's line.
constexpr std::string_view kSupervisorMark = "supervisor";

// A hash of a random password with the parameters user add uses: checking an unknown login
// against it costs what checking a known one does.
constexpr const char* kDummyHash =
    "$argon2id$v=19$m=65536,t=2,p=1$hXqfaPUvzSz0xWzZ7QkgGA$"
    "Ic2bTxdtitQGMsk36dnpNHb/p1ipxfZRvcCQDfuz2GA";

// Splits a users-file line into login and hash and what follows; false for blank and
// comment lines.
bool splitLine(const std::string& line, std::string& login, std::string& hash, std::string& rest) {
  std::istringstream fields(line);
  if (!(fields >> login) || login.front() == '#') return false;
  fields >> hash >> rest;
  return true;
}

bool hashMatches(const std::string& hash, const std::string& password) {
#ifdef KALDORA_CHEAP_PASSWORD_CHECK
  // Fuzzing build only: argon2id would make each run take 0.15 s.
  (void)hash;
  return password == "fuzz-password";
#else
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
#endif
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read users file " + path.string());
  return text.str();
}

// Gives the new users file (open as fd) what the service needs to go on reading it: the owner,
// the group and the group's bits of the file it replaces. A new file made by root takes the
// owner and group of its folder: an administrator's first "user add" in the service's state
// folder makes a file the service can read.
void takeOwnership(int fd, const std::filesystem::path& path) {
  struct stat old {};
  mode_t mode = 0600;
  if (::stat(path.c_str(), &old) == 0) {
    mode |= old.st_mode & 0060;
  } else {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (::geteuid() != 0 || ::stat(folder.c_str(), &old) != 0) return;
  }
  struct stat now {};
  if (::fstat(fd, &now) != 0) throw std::runtime_error("cannot inspect the new users file");
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    throw std::runtime_error("cannot give the new users file the owner and group of " +
                             path.string() + " (" + std::to_string(old.st_uid) + ":" +
                             std::to_string(old.st_gid) + "): " + std::strerror(errno) +
                             "; run user add as root or as the file's owner");
  }
  if (::fchmod(fd, mode) != 0) {
    throw std::runtime_error("cannot set the mode of the new users file: " +
                             std::string(std::strerror(errno)));
  }
}

}  // namespace

void initSodium() {
  if (sodium_init() < 0) throw std::runtime_error("cannot initialize libsodium");
}

void checkLogin(const std::string& login) {
  if (login.empty() || login.size() > kMaxLoginBytes) {
    throw std::invalid_argument("login must be 1 to 64 bytes long");
  }
  if (login.front() == '#') throw std::invalid_argument("login must not start with '#'");
  // The login is a segment of the LwM2M server's paths, where these two are steps.
  if (login == "." || login == "..") throw std::invalid_argument("login must not be . or ..");
  for (const char ch : login) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte == 0x7F || ch == '/') {
      throw std::invalid_argument("login must not contain blanks, control characters or '/'");
    }
  }
}

void addUser(const std::filesystem::path& path, const std::string& login,
             const std::string& password, bool replace, bool supervisor) {
  checkLogin(login);
  if (password.empty()) throw std::invalid_argument("password must not be empty");
  if (password.size() > kMaxPasswordBytes) {
    throw std::invalid_argument("password must be at most 1024 bytes long");
  }
  initSodium();

  std::vector<std::string> lines;
  bool found = false;
  if (std::filesystem::exists(path)) {
    std::istringstream in(readAll(path));
    for (std::string line, name, old, rest; std::getline(in, line);) {
      if (splitLine(line, name, old, rest) && name == login) {
        if (!replace) {
          throw std::invalid_argument("login " + login + " is already in " + path.string() +
                                      "; use --replace to give it a new password");
        }
        line.clear();  // filled below with the new hash
        found = true;
      }
      lines.push_back(line);
    }
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("cannot hash the password (out of memory)");
  }
  const std::string entry =
      login + " " + hash + (supervisor ? " " + std::string(kSupervisorMark) : std::string());
  if (found) {
    for (auto& line : lines) {
      if (line.empty()) line = entry;
    }
  } else {
    lines.push_back(entry);
  }
  // Never blank lines: the loop above marks the replaced line by emptying it.
  std::string text;
  for (const auto& line : lines) {
    if (!line.empty()) text += line + '\n';
  }

  auto temporary = path;
  temporary += ".new";
  // O_EXCL and O_NOFOLLOW: a file or link planted at the temporary name is never written
  // through.
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    throw std::runtime_error(
        "cannot create " + temporary.string() + ": " + std::strerror(error) +
        (error == EEXIST ? " (another user add running, or left over: check and remove it)" : ""));
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  if (!written) {
    ::close(fd);
    std::filesystem::remove(temporary);
    throw std::runtime_error("cannot write " + temporary.string());
  }
  try {
    takeOwnership(fd, path);
  } catch (...) {
    ::close(fd);
    std::filesystem::remove(temporary);
    throw;
  }
  ::close(fd);
  std::filesystem::rename(temporary, path);
}

UserStore UserStore::load(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw std::runtime_error(
        "cannot read users file " + path.string() + ": " + std::strerror(errno) +
        "; add a user with: kaldora-dispatchd user add LOGIN --users " + path.string());
  }
  if (!S_ISREG(info.st_mode)) {
    throw std::runtime_error("users file " + path.string() + " is not a regular file");
  }
  if ((info.st_mode & S_IWOTH) != 0) {
    throw std::runtime_error("users file " + path.string() +
                             " is writable by others; make it owner-only: chmod 600 " +
                             path.string());
  }
  return parse(readAll(path), path.string());
}

UserStore UserStore::parse(std::string_view text, const std::string& name) {
  UserStore store;
  std::istringstream in{std::string(text)};
  int number = 0;
  for (std::string line, login, hash, rest; std::getline(in, line);) {
    ++number;
    hash.clear();
    rest.clear();
    if (!splitLine(line, login, hash, rest)) continue;
    std::istringstream words(line);
    std::size_t count = 0;
    for (std::string word; words >> word;) ++count;
    // Anything after the mark makes the line malformed.
    const bool supervisor = rest == kSupervisorMark && count == 3;
    const auto where = name + " line " + std::to_string(number);
    try {
      checkLogin(login);
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error(where + ": " + e.what());
    }
    // needs_rehash answers -1 for a hash it cannot read: truncated, or not argon2id.
    if (hash.rfind("$argon2id$", 0) != 0 || (!supervisor && !rest.empty()) ||
        crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                       crypto_pwhash_MEMLIMIT_INTERACTIVE) < 0) {
      throw std::runtime_error(where +
                               ": expected LOGIN and an argon2id password hash, then "
                               "'supervisor' or nothing");
    }
    if (!store.hashes_.emplace(login, hash).second) {
      throw std::runtime_error(where + ": login " + quotedText(login) +
                               " is given twice; keep one line");
    }
    if (supervisor) store.supervisors_.insert(login);
  }
  return store;
}

bool UserStore::contains(const std::string& login) const { return hashes_.contains(login); }

std::vector<std::string> UserStore::logins() const {
  std::vector<std::string> out;
  for (const auto& [login, hash] : hashes_) out.push_back(login);
  return out;
}

std::vector<std::string> UserStore::controllers() const {
  std::vector<std::string> out;
  for (const auto& [login, hash] : hashes_) {
    if (!isSupervisor(login)) out.push_back(login);
  }
  return out;
}

bool UserStore::verify(const std::string& login, const std::string& password) const {
  const auto it = hashes_.find(login);
  const bool right = hashMatches(it == hashes_.end() ? kDummyHash : it->second, password);
  return right && it != hashes_.end();
}

}  // namespace server
