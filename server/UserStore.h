#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace server {

// Initializes libsodium once; throws if it cannot.
void initSodium();

// Throws std::invalid_argument unless the login can name a controller: 1..64 bytes, no
// blanks, control characters or '/', not starting with '#'.
void checkLogin(const std::string& login);

// Adds the login to the users file, or replaces its line, with an argon2id hash of the
// password. Creates the file (owner-only) if needed; replaces it atomically.
void addUser(const std::filesystem::path& path, const std::string& login,
             const std::string& password);

// The users file: one line per login, "LOGIN HASH". Blank lines and lines starting with '#'
// are skipped. Each login names one controller.
class UserStore {
 public:
  // Throws std::runtime_error naming the file and line when it cannot be used.
  static UserStore load(const std::filesystem::path& path);

  bool contains(const std::string& login) const;
  std::vector<std::string> logins() const;

  // Deliberately slow (argon2id): call it off the I/O threads.
  bool verify(const std::string& login, const std::string& password) const;

 private:
  std::map<std::string, std::string> hashes_;
};

}  // namespace server
