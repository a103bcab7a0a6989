#include "server/HttpSession.h"

#include <array>

namespace server {
namespace {

// After refusing a request, unread bytes of it are read and dropped before closing, so that
// the client receives the refusal instead of a reset. Bounded in time and size.
constexpr std::chrono::seconds kDrainTimeout{5};
constexpr std::size_t kDrainLimit = 16 * 1024 * 1024;

}  // namespace

HttpSession::HttpSession(tcp::socket&& socket, HttpHandler& handler, const HttpLimits& limits,
                         std::shared_ptr<std::atomic<std::size_t>> openCount)
    : stream_(std::move(socket)),
      handler_(handler),
      limits_(limits),
      openCount_(std::move(openCount)) {
  ++*openCount_;
  beast::error_code ec;
  peer_ = stream_.socket().remote_endpoint(ec);
}

HttpSession::~HttpSession() { --*openCount_; }

void HttpSession::run() {
  // Start on the connection's strand: the handlers of one connection never run concurrently.
  net::dispatch(stream_.get_executor(),
                beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::do_read() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits_.headerLimit));
  parser_->body_limit(limits_.bodyLimit);
  if (buffer_.size() > 0) {
    // A pipelined request is already (partly) here: no idle wait.
    on_first_bytes({}, 0);
    return;
  }
  // The idle timeout runs until the next request's first bytes arrive; then the read timeout.
  stream_.expires_after(limits_.idleTimeout);
  stream_.async_read_some(
      buffer_.prepare(4096),
      beast::bind_front_handler(&HttpSession::on_first_bytes, shared_from_this()));
}

void HttpSession::on_first_bytes(beast::error_code ec, std::size_t bytes) {
  if (ec) return;  // idle timeout, peer closed or reset: the connection just ends
  buffer_.commit(bytes);
  stream_.expires_after(limits_.readTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t /*bytes*/) {
  if (ec == http::error::body_limit) {
    return refuse(http::status::payload_too_large, "request body is larger than 1 MiB");
  }
  if (ec == http::error::header_limit) {
    return refuse(http::status::request_header_fields_too_large, "request headers are too large");
  }
  if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return refuse(http::status::bad_request, "malformed HTTP request: " + ec.message());
  }
  if (ec) return;  // timeout, end of stream, reset: nothing to answer
  dispatch(parser_->release());
}

void HttpSession::dispatch(Request request) {
  const bool keepAlive = request.keep_alive();
  const unsigned version = request.version();
  auto self = shared_from_this();
  Reply reply = [self, keepAlive, version](Response response) {
    response.version(version);
    response.keep_alive(keepAlive);
    net::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
      self->do_write(std::move(response));
    });
  };
  try {
    handler_.handle(std::move(request), peer_, reply);
  } catch (const std::exception& e) {
    // The handler failed before answering: the client still gets a clean error.
    reply(errorResponse(http::status::internal_server_error, e.what()));
  }
}

void HttpSession::do_write(Response response) {
  response_ = std::move(response);
  response_.prepare_payload();
  stream_.expires_after(limits_.writeTimeout);
  http::async_write(stream_, response_,
                    beast::bind_front_handler(&HttpSession::on_write, shared_from_this(),
                                              response_.keep_alive()));
}

void HttpSession::on_write(bool keepAlive, beast::error_code ec, std::size_t /*bytes*/) {
  if (ec) return;
  if (!keepAlive) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    return;
  }
  do_read();
}

void HttpSession::refuse(http::status status, const std::string& text) {
  Response response = errorResponse(status, text);
  response.version(11);
  response.keep_alive(false);
  response_ = std::move(response);
  response_.prepare_payload();
  stream_.expires_after(limits_.writeTimeout);
  http::async_write(stream_, response_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return;
                      beast::error_code ignored;
                      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      self->stream_.expires_after(kDrainTimeout);  // one deadline for all of it
                      self->do_drain();
                    });
}

void HttpSession::do_drain() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(64 * 1024),
                          beast::bind_front_handler(&HttpSession::on_drain, shared_from_this()));
}

void HttpSession::on_drain(beast::error_code ec, std::size_t bytes) {
  drained_ += bytes;
  if (ec || drained_ > kDrainLimit) return;  // done: the socket closes with this session
  do_drain();
}

}  // namespace server
