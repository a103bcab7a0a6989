#pragma once
#include <chrono>
#include <stdexcept>
#include <string>

namespace server {

// The lockout and the login throttles kept where every server behind a balancer counts into
// them (the history's PostgreSQL), so that round-robin does not multiply the guesses one
// address gets. AuthLimiter asks it before each password check and tells it each outcome;
// while it is away (Unavailable), AuthLimiter counts on its own. Times are the ledger's own.
class LoginLedger {
 public:
  // The ledger cannot be reached now; the caller counts locally instead.
  struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  struct Rules {
    int maxRefusals = 5;                  // refusals in a row that lock a login from an address
    std::chrono::milliseconds lockout{};  // for so long
    // The throttles' cost of one refusal: a key is over when it has more than window to pay
    // back. Zero: that throttle is off.
    std::chrono::milliseconds perAddressRefusal{};
    std::chrono::milliseconds perPrefixRefusal{};
    std::chrono::milliseconds window{};
  };
  enum class Verdict { Admitted, Locked, Throttled };

  virtual ~LoginLedger() = default;
  // Whether a password check of login from address (in prefix) may go ahead.
  virtual Verdict admit(const std::string& login, const std::string& address,
                        const std::string& prefix, const Rules& rules) = 0;
  // A wrong password: counted toward the lockout and both throttles at once.
  virtual void refused(const std::string& login, const std::string& address,
                       const std::string& prefix, const Rules& rules) = 0;
  // A right password: clears the pair's refusals; false when the pair is locked meanwhile.
  virtual bool accepted(const std::string& login, const std::string& address) = 0;
};

}  // namespace server
