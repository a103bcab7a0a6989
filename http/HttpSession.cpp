#include "http/HttpSession.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <utility>

namespace server {
namespace {

// After refusing a request, unread bytes of it are read and dropped before closing, so that
// the client receives the refusal instead of a reset. Bounded in time and size.
constexpr std::chrono::seconds kDrainTimeout{5};
constexpr std::size_t kDrainLimit = 16 * 1024 * 1024;
constexpr std::size_t kDrainChunk = 16 * 1024;

// Room in the read buffer beyond the header limit: the body moves into the request as it
// arrives, so it needs only a working share; a chunk-size line or trailer longer than this
// is refused instead of buffered.
constexpr std::size_t kBodyWorkingShare = 64 * 1024;

// Peeks at a socket that is not being read: false once the peer has closed or reset it.
bool peerStillThere(int fd) {
  char byte;
  const auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// Chunked is the only transfer coding read here. A body framed by anything else (or by
// nothing, as "identity" would have it) cannot be told from the next request, so such a
// request is refused and its connection closed (RFC 9112, 6.1 and 6.3).
std::optional<std::pair<http::status, std::string>> transferCodingRefusal(const Request& request,
                                                                          bool chunked) {
  const auto [first, last] = request.equal_range(http::field::transfer_encoding);
  if (first == last) return std::nullopt;
  if (request.version() < 11) {
    return std::pair{http::status::bad_request,
                     std::string("malformed HTTP request: Transfer-Encoding in HTTP/1.0")};
  }
  if (!chunked) {
    return std::pair{http::status::bad_request,
                     std::string("malformed HTTP request: Transfer-Encoding must end in chunked")};
  }
  for (auto field = first; field != last; ++field) {
    for (const auto coding : http::token_list(field->value())) {
      if (!beast::iequals(coding, "chunked")) {
        return std::pair{http::status::not_implemented,
                         "transfer coding '" + std::string(toStd(coding)) + "' is not supported"};
      }
    }
  }
  return std::nullopt;
}

// The status line and fields as the serializer writes them, without copying the body.
void writeHead(std::string& out, const Response& response) {
  out.clear();
  out += "HTTP/";
  out += static_cast<char>('0' + response.version() / 10);
  out += '.';
  out += static_cast<char>('0' + response.version() % 10);
  out += ' ';
  out += std::to_string(response.result_int());
  out += ' ';
  out += toStd(response.reason());
  out += "\r\n";
  for (const auto& field : response) {
    out += toStd(field.name_string());
    out += ": ";
    out += toStd(field.value());
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace

template <class Stream>
HttpSession<Stream>::HttpSession(Stream&& stream, HttpHandler& handler, const HttpLimits& limits,
                                 std::unique_ptr<ConnectionCount::Slot> slot, std::string peerText,
                                 std::shared_ptr<HandshakeFailureLog> failures)
    : stream_(std::move(stream)),
      timer_(stream_.get_executor()),
      buffer_(limits.headerLimit + kBodyWorkingShare),
      handler_(handler),
      limits_(limits),
      slot_(std::move(slot)),
      peerText_(std::move(peerText)),
      failures_(std::move(failures)) {
  beast::error_code ec;
  peer_ = tcp().socket().remote_endpoint(ec);
  // Answers are first tried without waiting; only what the socket does not take at once is
  // written asynchronously.
  if constexpr (!kTls) tcp().socket().non_blocking(true, ec);
}

template <class Stream>
void HttpSession<Stream>::run() {
  // Weak: a slot that is asked to make room must not keep a finished connection open.
  slot_->whenEvicted([weak = this->weak_from_this(), executor = stream_.get_executor()] {
    net::post(executor, [weak] {
      if (const auto self = weak.lock()) self->evict();
    });
  });
  slot_->waiting(true);  // for its first request, from now on
  // Start on the connection's strand: the handlers of one connection never run concurrently.
  net::dispatch(stream_.get_executor(),
                beast::bind_front_handler(&HttpSession::start, this->shared_from_this()));
}

template <class Stream>
void HttpSession<Stream>::start() {
  const auto now = Clock::now();
  firstRequestDeadline_ = now + std::min(limits_.firstRequestTimeout, limits_.idleTimeout);
  if constexpr (kTls) {
    // A handshake is bounded like a request: a client that never finishes it is dropped.
    setDeadlineAt(std::min(now + limits_.readTimeout, firstRequestDeadline_));
    stream_.async_handshake(
        net::ssl::stream_base::server,
        beast::bind_front_handler(&HttpSession::on_handshake, this->shared_from_this()));
  } else {
    do_read();
  }
}

template <class Stream>
void HttpSession<Stream>::evict() {
  // Closing ends whatever operation is pending; its handler then ends the connection.
  evicted_ = true;
  beast::error_code ignored;
  tcp().socket().close(ignored);
}

template <class Stream>
void HttpSession<Stream>::setDeadlineAt(Clock::time_point deadline) {
  deadline_ = deadline;
  if (deadline_ < armedFor_) armTimer();
}

template <class Stream>
void HttpSession<Stream>::armTimer() {
  // A wait that was already due when this one replaced it must not act on the new deadline.
  const unsigned round = ++timerRound_;
  armedFor_ = deadline_;
  timer_.expires_at(deadline_);
  // Weak: a waiting timer must not keep a finished connection open.
  timer_.async_wait([weak = this->weak_from_this(), round](beast::error_code ec) {
    const auto self = weak.lock();
    if (ec || !self || round != self->timerRound_) return;
    self->on_timer();
  });
}

template <class Stream>
void HttpSession<Stream>::on_timer() {
  armedFor_ = Clock::time_point::max();
  if (deadline_ == Clock::time_point::max()) return;  // the handler works: no deadline now
  if (Clock::now() < deadline_) return armTimer();
  // Closing ends whatever operation is pending; its handler then ends the connection.
  timedOut_ = true;
  beast::error_code ignored;
  tcp().socket().close(ignored);
}

template <class Stream>
void HttpSession<Stream>::on_handshake(beast::error_code ec) {
  if (ec) {
    // Plain HTTP on this port, a wrong client or a timeout: the connection ends here.
    if (timedOut_) ec = beast::error::timeout;
    if (failures_ && !evicted_) failures_->note(peerText_, ec.message());
    return;
  }
  do_read();
}

template <class Stream>
void HttpSession<Stream>::end_sending() {
  if constexpr (kTls) {
    // close_notify, then the peer's own or the write timeout.
    setDeadline(limits_.writeTimeout);
    stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
  } else {
    beast::error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
}

template <class Stream>
void HttpSession<Stream>::do_read() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits_.headerLimit));
  parser_->body_limit(limits_.bodyLimit);
  parser_->eager(true);
  slot_->waiting(true);
  if (buffer_.size() > 0) {
    // A pipelined request is already (partly) here: no idle wait. Posted, so that a long
    // train of them does not nest one answer's call inside the last.
    net::post(stream_.get_executor(),
              beast::bind_front_handler(&HttpSession::on_first_bytes, this->shared_from_this(),
                                        beast::error_code{}, 0));
    return;
  }
  // The idle timeout runs until the next request's first bytes arrive; then the read timeout.
  if (firstRequest_) {
    setDeadlineAt(firstRequestDeadline_);
  } else {
    setDeadline(limits_.idleTimeout);
  }
  stream_.async_read_some(
      buffer_.prepare(4096),
      beast::bind_front_handler(&HttpSession::on_first_bytes, this->shared_from_this()));
}

template <class Stream>
void HttpSession<Stream>::on_first_bytes(beast::error_code ec, std::size_t bytes) {
  if (ec) return;  // idle timeout, peer closed or reset: the connection just ends
  buffer_.commit(bytes);
  parse_buffered();
}

template <class Stream>
void HttpSession<Stream>::parse_buffered() {
  // Most requests arrive whole in their first read: parsed here, without another operation.
  beast::error_code ec;
  while (buffer_.size() > 0 && !parser_->is_done()) {
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == http::error::need_more) ec = {};
    if (ec || used == 0) break;
  }
  if (ec || parser_->is_done()) return on_read(ec, 0);
  const auto deadline = Clock::now() + limits_.readTimeout;
  setDeadlineAt(firstRequest_ ? std::min(deadline, firstRequestDeadline_) : deadline);
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&HttpSession::on_read, this->shared_from_this()));
}

template <class Stream>
void HttpSession<Stream>::on_read(beast::error_code ec, std::size_t /*bytes*/) {
  clearDeadline();  // the handler may take its time; a client that leaves is noticed anyway
  slot_->waiting(false);
  firstRequest_ = false;
  if (ec == http::error::body_limit) {
    return refuse(http::status::payload_too_large, "request body is larger than 1 MiB");
  }
  if (ec == http::error::header_limit) {
    return refuse(http::status::request_header_fields_too_large, "request headers are too large");
  }
  if (ec == http::error::buffer_overflow) {
    return refuse(http::status::bad_request,
                  "malformed HTTP request: a header, chunk-size or trailer line is too long");
  }
  if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return refuse(http::status::bad_request, "malformed HTTP request: " + ec.message());
  }
  if (ec) return;  // timeout, end of stream, reset: nothing to answer
  if (const auto refusal = transferCodingRefusal(parser_->get(), parser_->chunked())) {
    return refuse(refusal->first, refusal->second);
  }
  dispatch(parser_->release());
}

template <class Stream>
void HttpSession<Stream>::dispatch(Request request) {
  const bool keepAlive = request.keep_alive();
  const unsigned version = request.version();
  const bool head = request.method() == http::verb::head;
  auto self = this->shared_from_this();
  // One answer a request, whoever gives it: a handler that answers and then throws must not
  // have its error sent as a second answer behind the first.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  const Reply reply(
      [self, keepAlive, version, head, answered](Response response) {
        if (answered->exchange(true)) return;
        response.version(version);
        response.keep_alive(keepAlive);
        // Answered at once on the connection's strand, later from another thread: written
        // without a hop through the queue when it can be.
        net::dispatch(self->stream_.get_executor(),
                      [self, head, response = std::move(response)]() mutable {
                        self->do_write(std::move(response), head);
                      });
      },
      [self, keepAlive, version, head, answered](Response response, BodySource source) {
        if (answered->exchange(true)) return;
        response.version(version);
        response.keep_alive(keepAlive);
        net::dispatch(self->stream_.get_executor(), [self, head, response = std::move(response),
                                                     source = std::move(source)]() mutable {
          self->do_stream(std::move(response), std::move(source), head);
        });
      });
  // Safe off the strand: nothing reads this socket until the answer is written, and the
  // socket lives as long as the reply that holds this session.
  Waiting waiting = [fd = tcp().socket().native_handle()] { return peerStillThere(fd); };
  try {
    if (!slot_->trusted() && handler_.authorized(request)) slot_->trust();
    handler_.handle(std::move(request), peer_, reply, std::move(waiting));
  } catch (const std::exception& e) {
    // The handler failed: the client still gets a clean error, unless it was answered.
    reply(errorResponse(http::status::internal_server_error, e.what()));
  }
}

template <class Stream>
void HttpSession<Stream>::do_write(Response response, bool head) {
  response_ = std::move(response);
  response_.prepare_payload();
  if (head) {
    // The headers a GET would get, Content-Length included, and no body.
    const auto length = response_.body().size();
    response_.body().clear();
    response_.content_length(length);
  }
  writeHead(headText_, response_);
  const std::array<net::const_buffer, 2> whole{net::buffer(headText_),
                                               net::buffer(response_.body())};
  const bool keepAlive = response_.keep_alive();
  std::size_t sent = 0;
  if constexpr (!kTls) {
    beast::error_code ec;
    sent = tcp().socket().write_some(whole, ec);
    if (ec && ec != net::error::would_block && ec != net::error::try_again) return;
    if (sent == net::buffer_size(whole)) return on_write(keepAlive, {}, sent);
  }
  const std::array<net::const_buffer, 2> rest{
      whole[0] + sent, whole[1] + (sent > headText_.size() ? sent - headText_.size() : 0)};
  setDeadline(limits_.writeTimeout);
  net::async_write(
      stream_, rest,
      beast::bind_front_handler(&HttpSession::on_write, this->shared_from_this(), keepAlive));
}

template <class Stream>
void HttpSession<Stream>::do_stream(Response head, BodySource source, bool headOnly) {
  response_ = std::move(head);
  // HTTP/1.0 knows no chunks: there the end of the connection ends the body.
  if (response_.version() < 11) {
    response_.keep_alive(false);
  } else {
    response_.chunked(true);
  }
  if (!headOnly) source_ = std::move(source);
  writeHead(headText_, response_);
  setDeadline(limits_.writeTimeout);
  net::async_write(stream_, net::buffer(headText_),
                   beast::bind_front_handler(&HttpSession::on_streamed, this->shared_from_this()));
}

template <class Stream>
void HttpSession<Stream>::on_streamed(beast::error_code ec, std::size_t /*bytes*/) {
  if (ec) return;  // the client has gone: the source is dropped with this session
  if (!source_) {
    piece_ = {};
    return on_write(response_.keep_alive(), {}, 0);
  }
  clearDeadline();  // the source takes its time as a handler does
  source_([self = this->shared_from_this()](std::optional<std::string> piece) {
    net::dispatch(self->stream_.get_executor(),
                  [self, piece = std::move(piece)]() mutable { self->on_piece(std::move(piece)); });
  });
}

template <class Stream>
void HttpSession<Stream>::on_piece(std::optional<std::string> piece) {
  if (!piece) {
    // Cut off without the last chunk: the client must not take a part for the whole.
    source_ = nullptr;
    beast::error_code ignored;
    tcp().socket().close(ignored);
    return;
  }
  auto written = beast::bind_front_handler(&HttpSession::on_streamed, this->shared_from_this());
  setDeadline(limits_.writeTimeout);
  if (piece->empty()) {
    source_ = nullptr;
    if (!response_.chunked()) return on_streamed({}, 0);
    return net::async_write(stream_, http::make_chunk_last(), std::move(written));
  }
  piece_ = std::move(*piece);
  if (response_.chunked()) {
    net::async_write(stream_, http::make_chunk(net::buffer(piece_)), std::move(written));
  } else {
    net::async_write(stream_, net::buffer(piece_), std::move(written));
  }
}

template <class Stream>
void HttpSession<Stream>::on_write(bool keepAlive, beast::error_code ec, std::size_t /*bytes*/) {
  if (ec) return;
  response_ = {};  // an idle connection keeps no answer
  if (!keepAlive) return end_sending();
  do_read();
}

template <class Stream>
void HttpSession<Stream>::refuse(http::status status, const std::string& text) {
  Response response = errorResponse(status, text);
  response.version(11);
  response.keep_alive(false);
  response_ = std::move(response);
  response_.prepare_payload();
  setDeadline(limits_.writeTimeout);
  http::async_write(stream_, response_,
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return;
                      // Over TLS the answer's Connection: close tells the client to stop
                      // sending; a TLS shutdown would end the reading below.
                      if constexpr (!kTls) {
                        beast::error_code ignored;
                        self->tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
                      }
                      self->setDeadline(kDrainTimeout);  // one deadline for all of it
                      self->do_drain();
                    });
}

template <class Stream>
void HttpSession<Stream>::do_drain() {
  buffer_.clear();
  stream_.async_read_some(
      buffer_.prepare(kDrainChunk),
      beast::bind_front_handler(&HttpSession::on_drain, this->shared_from_this()));
}

template <class Stream>
void HttpSession<Stream>::on_drain(beast::error_code ec, std::size_t bytes) {
  drained_ += bytes;
  if (ec || drained_ > kDrainLimit) return;  // done: the socket closes with this session
  do_drain();
}

template class HttpSession<PlainStream>;
template class HttpSession<TlsStream>;

}  // namespace server
