#pragma once
#include <string>

namespace server {

// The live readings' request flags shared by servers that reach the controllers through one
// LwM2M server: the upstream gives a raised flag to whichever server read first, so each tells
// the others. A console's session, which may read on any of them, is known to the others by a
// key that does not reveal it.
//
// The gateway calls these on its own thread: they must not wait.
class FlagFanout {
 public:
  virtual ~FlagFanout() = default;

  // The key the others know a session by.
  virtual std::string sessionKey(const std::string& session) const = 0;
  // The controller raised these flags in an answer this server got.
  virtual void raised(const std::string& login, int flags) = 0;
  // The session of this key was given these flags of the controller here.
  virtual void seen(const std::string& sessionKey, const std::string& login, int flags) = 0;
};

// What the other servers told; the gateway applies it. From any thread, without waiting.
class FlagSink {
 public:
  virtual ~FlagSink() = default;

  // Every session here that watches the controller gets the flags on its next read.
  virtual void raisedElsewhere(const std::string& login, int flags) = 0;
  // The session of this key has seen the flags elsewhere: it is not given them here.
  virtual void seenElsewhere(const std::string& sessionKey, const std::string& login,
                             int flags) = 0;
};

}  // namespace server
