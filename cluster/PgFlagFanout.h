#pragma once
#include "gateway/FlagFanout.h"
#include "history/PostgresConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace cluster {

// What one server told the others about the request flags, as it travels in a notification's
// payload: a small JSON object, {"from":SERVER,"raised":FLAGS,"login":LOGIN} or
// {"from":SERVER,"seen":FLAGS,"session":KEY,"login":LOGIN}, the key being the hex SHA-256 of
// the session id (never the id).
struct FlagNotice {
  std::string from;  // the sending server's id, 16 hex digits
  bool seen = false;
  int flags = 0;
  std::string sessionKey;  // seen only
  std::string login;
};
std::string payloadOf(const FlagNotice& notice);
// The notice in a payload, or why it is none: nothing but the members above, of their types.
std::optional<FlagNotice> parseFlagNotice(std::string_view payload, std::string& why);

// The request flags fanned out through PostgreSQL's LISTEN/NOTIFY on one channel. Two threads,
// each with its own connection: one sends the queued notifications (the gateway's calls only
// queue them), one listens and hands the others' to the sink. While the database is away the
// listener tries again with a growing pause, and a notification sent or due meanwhile is lost:
// the flags it carried reach only the sessions on the server that read them, as before. The
// server's own notifications come back to it, and are ignored by its id in the payload.
class PgFlagFanout final : public server::FlagFanout {
 public:
  static constexpr const char* kChannel = "kaldora_request_flags";

  // sink: the gateway, called from the listening thread until stop.
  PgFlagFanout(const std::string& conninfo, server::FlagSink& sink);
  ~PgFlagFanout() override;
  PgFlagFanout(const PgFlagFanout&) = delete;
  PgFlagFanout& operator=(const PgFlagFanout&) = delete;

  std::string sessionKey(const std::string& session) const override;
  void raised(const std::string& login, int flags) override;
  void seen(const std::string& sessionKey, const std::string& login, int flags) override;

  // Joins the threads: the sink is not called afterwards, and nothing more is sent.
  void stop();
  // Whether the listener's LISTEN holds now (for tests).
  bool listening() const { return listening_.load(); }

 private:
  void send(const FlagNotice& notice);
  void sendLoop();
  void listenLoop();
  // A connection that listens on the channel, or null (database away, or stopping).
  ::pg_conn* openListener();
  void listenOn(::pg_conn* conn);
  void deliver(const char* payload);
  enum class Wait { Ready, Timeout, Stop };
  // Waits for the socket, stop or the deadline.
  Wait waitFor(int socket, short events, std::chrono::steady_clock::time_point deadline) const;
  bool stopping() const;
  void listenerAway(const std::string& why);

  const std::string conninfo_;
  const std::string id_;
  server::FlagSink& sink_;
  history::PostgresConnection sender_;
  int wakeFd_ = -1;  // an eventfd, readable once stopping

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  bool sendAway_ = false;  // the last send failed; said once on stderr
  bool listenAway_ = false;
  std::atomic<bool> listening_ = false;
  std::thread senderThread_;
  std::thread listenerThread_;
};

}  // namespace cluster
