#pragma once
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// Initializes libsodium once; throws if it cannot.
void initSodium();

// Passwords longer than this are refused before hashing: argon2id reads all of it.
constexpr std::size_t kMaxPasswordBytes = 1024;

// Throws std::invalid_argument unless the login can name a controller: 1..64 bytes, no
// blanks, control characters or '/', not starting with '#', not "." or "..".
void checkLogin(const std::string& login);

// Adds the login to the users file with an argon2id hash of the password; an existing login
// only with replace. A supervisor names no controller: it sees all of them on the web overview
// and cannot call the server methods as a controller. Creates the file owner-only; writes a new
// file beside it (never through a file or link already there) and renames it over the old one,
// keeping the old file's owner and group (a new file made by root takes its folder's), so that
// the service reads it still.
void addUser(const std::filesystem::path& path, const std::string& login,
             const std::string& password, bool replace = false, bool supervisor = false);

// The users file: one line per login, "LOGIN HASH", or "LOGIN HASH supervisor" for a
// supervisor. Blank lines and lines starting with '#' are skipped. Every other login names one
// controller.
class UserStore {
 public:
  // Throws std::runtime_error naming the file (and line) when it cannot be used: not a
  // regular file, writable by others, a malformed line or hash, a login given twice.
  static UserStore load(const std::filesystem::path& path);
  // The same checks on the file's text; name is what errors call it.
  static UserStore parse(std::string_view text, const std::string& name);

  bool contains(const std::string& login) const;
  std::vector<std::string> logins() const;
  // The logins that name a controller: all but the supervisors.
  std::vector<std::string> controllers() const;
  bool isSupervisor(const std::string& login) const { return supervisors_.contains(login); }

  // Deliberately slow (argon2id): call it off the I/O threads. An unknown login is checked
  // against a dummy hash, so that it takes as long as a known one.
  bool verify(const std::string& login, const std::string& password) const;

 private:
  std::map<std::string, std::string> hashes_;
  std::set<std::string, std::less<>> supervisors_;
};

}  // namespace server
