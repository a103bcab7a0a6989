#pragma once
#include "common/Asio.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// What one client thread saw.
struct Tally {
  std::vector<double> latencyMs;  // per answered call
  std::uint64_t errors = 0;
  std::uint64_t slowConsoles = 0;  // consoles that waited more than 10 s at least once
  std::uint64_t clockReads = 0;    // reads of the clock the live readings asked for
  std::vector<double> loginMs;     // per answered login
  std::uint64_t loginsRefused = 0;
  std::string firstRefusal;  // the answer to the first login refused
};

struct ClientPlan {
  boost::asio::ip::tcp::endpoint server;
  std::string login;
  // 0: call again as soon as the answer is in (throughput); otherwise the pause after each
  // answer, as the console restarts its timer after a read.
  Clock::duration pause{};
  Clock::duration startDelay{};
  Clock::time_point measureFrom;  // calls answered before this are not counted
  Clock::time_point stopAt;
  // As the console: when a live reading asks for the clock, the next call reads the clock.
  bool clockWhenAsked = false;
  // Non-empty: the client logs in first (Auth) and reads in the session it was given.
  std::string password{};
  // The client's own loopback address (so that per-address rules count each client apart);
  // empty: the system's choice.
  std::string from{};
  // A new connection for every call, so that a round-robin balancer moves the client from
  // server to server; the connect counts in the call's time.
  bool reconnect = false;
};

// One console: its own keep-alive connection, its own session, SendReq reads of the live
// readings (and of the clock when asked, if planned so). Runs on the io_context it was made with
// (one thread per io_context).
class BenchClient : public std::enable_shared_from_this<BenchClient> {
 public:
  BenchClient(boost::asio::io_context& ioc, ClientPlan plan, Tally& tally);
  void start();

 private:
  void do_connect();
  void on_connect(boost::beast::error_code ec);
  // timed: the call's time starts now (false: it started with its connect)
  void do_call(bool timed = true);
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void fail();
  void noteWait(Clock::duration waited);
  void setRead(int object);
  void setLogin();
  bool clockAsked() const;

  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::request<boost::beast::http::string_body> request_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser_;
  ClientPlan plan_;
  Tally& tally_;
  Clock::time_point sent_;
  bool slow_ = false;
  int object_ = 0;  // the object the request reads
  bool loggingIn_ = false;
};

}  // namespace bench
