#pragma once
#include "sim/Objects.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace server {

// The seam between the dispatch server and the controllers. The server has checked the
// request text, the caller's access and a write's values before calling; implementations
// must be thread-safe (the I/O threads call them concurrently).
//
// The server's I/O threads use the asynchronous calls: a gateway that waits for a network
// answers later, from a thread of its own. The synchronous calls are for threads that may
// wait (the history poller).
class ControllerGateway {
 public:
  // The reply text, or the error that stopped it (then the text is empty). Called exactly
  // once, possibly before the call that was given it returns.
  using Done = std::function<void(std::exception_ptr error, std::string text)>;

  virtual ~ControllerGateway() = default;

  // Whether a controller of this name exists.
  virtual bool knows(const std::string& login) const = 0;

  // The controller's reply text to a read; per-session request flags are kept by session.
  virtual std::string read(const std::string& login, int object, int instance,
                           const std::string& session) = 0;

  // Sends checked values; returns the controller's result text.
  virtual std::string write(const std::string& login, int object, int instance,
                            const sim::WriteValues& values, const std::string& session) = 0;

  // As read, answered through done. By default the synchronous read, at once.
  virtual void readAsync(const std::string& login, int object, int instance,
                         const std::string& session, Done done) {
    answer([&] { return read(login, object, instance, session); }, done);
  }

  // As write. By default the synchronous write, at once.
  virtual void writeAsync(const std::string& login, int object, int instance,
                          const sim::WriteValues& values, const std::string& session, Done done) {
    answer([&] { return write(login, object, instance, values, session); }, done);
  }

  // Why a read gave no reply of the controller's own, as far as the gateway knows.
  enum class ReadFault {
    None,        // nothing beyond the text: a reply of another shape is the controller's
    Controller,  // the controller itself: it does not answer, is not registered, answered wrong
    Upstream,    // the LwM2M server the controllers are reached through does not answer
    Busy,        // our own connections to that server are all busy: nothing was asked
  };
  using PollDone = std::function<void(std::exception_ptr error, std::string text, ReadFault)>;

  // As readAsync, telling whose matter a failed read is, so that the history holds only the
  // controller's own failures against it. By default readAsync, with no fault.
  virtual void pollAsync(const std::string& login, int object, int instance,
                         const std::string& session, PollDone done) {
    readAsync(login, object, instance, session,
              [done = std::move(done)](std::exception_ptr error, std::string text) {
                done(error, std::move(text), ReadFault::None);
              });
  }

  // The session of the server's own history poller, which reads every controller: the only
  // one whose request flags are kept for any number of controllers. No console's session
  // has this name.
  static constexpr const char* kPollerSession = "history-poller";

  // How many requests the gateway sends to the controllers at once; 0 when it does not bound
  // them (each call is answered at once).
  virtual std::size_t connections() const { return 0; }

  // The server dropped this session (expired): forget what was kept for it.
  virtual void endSession(const std::string& session) = 0;

  // The server stops: calls still waiting for an answer are dropped unanswered, before the
  // connections they would answer go. Nothing is called after it.
  virtual void stop() {}

 private:
  template <class Call>
  static void answer(Call call, const Done& done) {
    std::string text;
    try {
      text = call();
    } catch (...) {
      return done(std::current_exception(), {});
    }
    done(nullptr, std::move(text));
  }
};

}  // namespace server
