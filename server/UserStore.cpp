/*
 * Keeps logins with their argon2 password hashes in a text file and checks passwords against them.
 * addUser rewrites the file with one login's line added or changed; load reads it into a map,
 * which contains, logins and verify then query without going back to disk. Both paths cut lines
 * with splitLine and test names with checkLogin, so load accepts the login names that addUser
 * writes.
 */
#include "server/UserStore.h"

#include <sodium.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace server {
namespace {

constexpr std::size_t kMaxLoginBytes = 64;

// Splits a users-file line into login and hash; false for blank and comment lines.
bool splitLine(const std::string& line, std::string& login, std::string& hash) {
  // Leading blanks are skipped, so an indented '#' also starts a comment. On a line without a hash
  // the hash argument keeps its old contents.
  std::istringstream fields(line);
  if (!(fields >> login) || login.front() == '#') return false;
  fields >> hash;
  return true;
}

}  // namespace

void initSodium() {
  // sodium_init returns 1 when the library is already initialized, so repeated calls pass.
  if (sodium_init() < 0) throw std::runtime_error("cannot initialize libsodium");
}

void checkLogin(const std::string& login) {
  if (login.empty() || login.size() > kMaxLoginBytes) {
    throw std::invalid_argument("login must be 1 to 64 bytes long");
  }
  if (login.front() == '#') throw std::invalid_argument("login must not start with '#'");
  for (const char ch : login) {
    // Where char is signed, a UTF-8 byte such as 0xD0 would be negative and pass for a control
    // character; unsigned it is 208 and allowed.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte == 0x7F || ch == '/') {
      throw std::invalid_argument("login must not contain blanks, control characters or '/'");
    }
  }
}

void addUser(const std::filesystem::path& path, const std::string& login,
             const std::string& password) {
  checkLogin(login);
  if (password.empty()) throw std::invalid_argument("password must not be empty");
  initSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("cannot hash the password (out of memory)");
  }

  std::vector<std::string> lines;
  bool replaced = false;
  if (std::ifstream in(path); in) {
    for (std::string line, name, old; std::getline(in, line);) {
      if (splitLine(line, name, old) && name == login) {
        line = login + " " + hash;
        replaced = true;
      }
      lines.push_back(line);
    }
  }
  if (!replaced) lines.push_back(login + " " + hash);

  auto temporary = path;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
    // Narrowed while the file is still empty, before the first hash is written.
    std::filesystem::permissions(
        temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    for (const auto& line : lines) out << line << '\n';
    // The destructor would swallow a failed write; the test here keeps a cut-off file from
    // replacing the old one.
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  // The new file lies in the same directory, so rename can swap it in whole; the block above has
  // closed it by now.
  std::filesystem::rename(temporary, path);
}

UserStore UserStore::load(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read users file " + path.string() +
                             "; add a user with: kaldora-dispatchd user add LOGIN --users " +
                             path.string());
  }
  UserStore store;
  int number = 0;
  for (std::string line, login, hash; std::getline(in, line);) {
    ++number;
    // splitLine leaves hash alone on a line with only a login, which would otherwise take over the
    // previous line's hash.
    hash.clear();
    if (!splitLine(line, login, hash)) continue;
    const auto where = path.string() + " line " + std::to_string(number);
    try {
      checkLogin(login);
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error(where + ": " + e.what());
    }
    if (hash.rfind("$argon2", 0) != 0) {
      throw std::runtime_error(where + ": expected LOGIN and an argon2 password hash");
    }
    // If a login occurs twice, the later line wins.
    store.hashes_[login] = hash;
  }
  return store;
}

bool UserStore::contains(const std::string& login) const { return hashes_.contains(login); }

std::vector<std::string> UserStore::logins() const {
  std::vector<std::string> out;
  for (const auto& [login, hash] : hashes_) out.push_back(login);
  return out;
}

bool UserStore::verify(const std::string& login, const std::string& password) const {
  const auto it = hashes_.find(login);
  return it != hashes_.end() &&
         crypto_pwhash_str_verify(it->second.c_str(), password.data(), password.size()) == 0;
}

}  // namespace server
