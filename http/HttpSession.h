#pragma once
#include "http/ConnectionCount.h"
#include "http/Http.h"
#include "http/HttpLimits.h"
#include "http/TlsContext.h"

#include <boost/beast/ssl.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace server {

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One HTTP/1.1 connection: reads a request, lets the handler answer it, writes the answer,
// reads the next. Waiting for a request costs no thread; every step has a deadline, and the
// read buffer is capped, so no request costs more memory than the limits allow. Over TLS the
// handshake comes first, within the read timeout. A new connection's first request must be
// in within the first-request timeout, which a connection that sends nothing cannot stretch.
// A request that carries a login's session (as the handler tells) keeps the connection's place
// when the server is full; until then the connection may be closed, while it waits for a
// request, to make room for a new one.
//
// The usual exchange (a whole request in one read, an answer that fits the socket's send
// buffer) costs one asynchronous read and no timer work: the deadline is one time point
// checked by a timer that is armed again only when it fires early or a shorter step begins.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  // slot counts the connection while the session lives. failures says failed TLS handshakes
  // (by peerText); null for plain HTTP.
  HttpSession(Stream&& stream, HttpHandler& handler, const HttpLimits& limits,
              std::unique_ptr<ConnectionCount::Slot> slot, std::string peerText,
              std::shared_ptr<HandshakeFailureLog> failures = nullptr);

  void run();

 private:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  using Clock = std::chrono::steady_clock;

  void start();
  void evict();
  void setDeadline(Clock::duration timeout) { setDeadlineAt(Clock::now() + timeout); }
  void setDeadlineAt(Clock::time_point deadline);
  void clearDeadline() { deadline_ = Clock::time_point::max(); }
  void armTimer();
  void on_timer();
  void on_handshake(beast::error_code ec);
  void end_sending();
  void do_read();
  void on_first_bytes(beast::error_code ec, std::size_t bytes);
  void parse_buffered();
  void on_read(beast::error_code ec, std::size_t bytes);
  void dispatch(Request request);
  void do_write(Response response, bool head);
  void write_head(bool head);
  void do_stream(Response head, BodySource source, bool headOnly);
  void on_streamed(beast::error_code ec, std::size_t bytes);
  void on_piece(std::optional<std::string> piece);
  void on_write(bool keepAlive, beast::error_code ec, std::size_t bytes);
  void refuse(http::status status, const std::string& text);
  void do_drain();
  void on_drain(beast::error_code ec, std::size_t bytes);

  beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream_); }

  Stream stream_;
  net::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armedFor_ = Clock::time_point::max();  // max: not armed
  unsigned timerRound_ = 0;                                // a wait of an earlier round is stale
  bool timedOut_ = false;
  bool evicted_ = false;  // closed to make room for another connection
  // A new connection's first request (and TLS handshake) must be in by then.
  Clock::time_point firstRequestDeadline_;
  bool firstRequest_ = true;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Response response_;
  std::string headText_;  // the answer's status line and fields, its capacity kept
  BodySource source_;     // of the answer being streamed
  std::string piece_;     // the streamed answer's piece being written
  HttpHandler& handler_;
  const HttpLimits& limits_;
  tcp::endpoint peer_;
  std::unique_ptr<ConnectionCount::Slot> slot_;
  const std::string peerText_;
  std::size_t drained_ = 0;
  std::shared_ptr<HandshakeFailureLog> failures_;
};

extern template class HttpSession<PlainStream>;
extern template class HttpSession<TlsStream>;

}  // namespace server
