#include "link/HttpTransport.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "common/Asio.h"
#include "link/HttpAnswer.h"
#include "link/LinkError.h"

namespace serverlink {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::string seconds(std::chrono::milliseconds span) {
  const auto ms = span.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " с";
  std::string fraction = std::to_string(ms % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(ms / 1000) + "," + fraction + " с";
}

bool isUnknownHost(const beast::error_code& ec) {
  return ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
         ec == asio::error::no_data || ec == asio::error::service_not_found;
}

// The peer closed or reset the connection (over TLS, perhaps without saying so first).
bool isDropped(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
}

std::string describe(const beast::error_code& ec, const std::string& where) {
  if (isUnknownHost(ec)) return "Сервер " + where + " не найден (unknown host)";
  if (ec == asio::error::connection_refused) {
    return "Сервер " + where + " отклонил соединение (connection refused)";
  }
  if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable) {
    return "Сервер " + where + " недоступен (" + ec.message() + ")";
  }
  if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
      ec == asio::error::connection_aborted) {
    return "Соединение с сервером " + where + " разорвано (connection reset)";
  }
  if (ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == asio::ssl::error::stream_truncated) {
    return "Сервер " + where + " закрыл соединение, не ответив (connection closed)";
  }
  if (ec == http::error::body_limit) return answerTooLongText(where);
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
    return "Сервер " + where + " ответил не по протоколу HTTP (" + ec.message() + ")";
  }
  return "Ошибка связи с сервером " + where + " (" + ec.message() + ")";
}

std::string requestBody(const std::vector<MethodParam>& params) {
  nlohmann::json list = nlohmann::json::array();
  for (const MethodParam& param : params) {
    if (const auto* text = std::get_if<std::string>(&param)) {
      list.push_back(*text);
    } else {
      list.push_back(std::get<std::int32_t>(param));
    }
  }
  try {
    return nlohmann::json{{"_parameters", std::move(list)}}.dump();
  } catch (const nlohmann::json::type_error&) {
    // The texts are not echoed: one of them may be a password.
    throw LinkError("Текст запроса к серверу содержит недопустимые символы (invalid UTF-8)");
  }
}

}  // namespace

// Everything of Asio lives here: a private io_context that runs only while a
// call waits, so each step can be bounded by its own deadline.
struct HttpTransport::Io {
  struct SessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
  };

  asio::io_context context;
  std::optional<beast::tcp_stream> stream;
  // Over TLS: the layer on stream, the verifying context, made at the first TLS open, and
  // the session to resume when the server has closed an idle connection.
  std::optional<asio::ssl::context> tlsContext;
  std::optional<asio::ssl::stream<beast::tcp_stream&>> tls;
  std::unique_ptr<SSL_SESSION, SessionFree> tlsSession;
  beast::flat_buffer buffer;

  // Calls use(stream) with the stream that carries HTTP: TLS or plain TCP.
  template <class Use>
  void withStream(Use use) {
    if (tls) {
      use(*tls);
    } else {
      use(*stream);
    }
  }

  // Runs the started operations until done or the deadline. Past the
  // deadline it cancels them and lets the aborted handlers finish, since
  // they refer to the caller's locals. Returns false on a missed deadline.
  template <class Cancel>
  bool run(const bool& done, Clock::time_point deadline, Cancel cancel) {
    context.restart();
    context.run_until(deadline);
    if (done) return true;
    cancel();
    context.restart();
    context.run();
    return false;
  }
};

struct HttpTransport::Exchange {
  beast::error_code error;
  bool answerStarted = false;  // some byte of the answer arrived
  http::response<http::string_body> response;
};

// An answer being read.
struct HttpTransport::Reading {
  http::response_parser<http::string_body> parser;
  Exchange& result;
};

HttpTransport::HttpTransport() : HttpTransport(Options{}) {}

HttpTransport::HttpTransport(Options options) : options_(options), io_(std::make_unique<Io>()) {}

HttpTransport::~HttpTransport() { close(); }

void HttpTransport::open(const Endpoint& endpoint) {
  close();
  endpoint_ = endpoint;
  // An empty host name means this computer, as the resolver reads it anyway.
  if (endpoint_.host.empty()) endpoint_.host = "localhost";
  if (endpoint_.tls && !io_->tlsContext) {
    auto& context = io_->tlsContext.emplace(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_options(asio::ssl::context::default_workarounds |
                        asio::ssl::context::no_compression);
    context.set_verify_mode(asio::ssl::verify_peer);
    beast::error_code ec;
    if (options_.caFile.empty()) {
      context.set_default_verify_paths(ec);
    } else {
      context.load_verify_file(options_.caFile, ec);
    }
    if (ec) {
      io_->tlsContext.reset();
      throw LinkError("сертификат сервера не подтверждён: не прочитан файл сертификатов " +
                      (options_.caFile.empty() ? std::string("системы") : options_.caFile) + " (" +
                      ec.message() + ")");
    }
  }
  connectSocket();
  open_ = true;
}

void HttpTransport::close() noexcept {
  open_ = false;
  session_.clear();
  dropSocket();
  io_->tlsSession.reset();
}

std::string HttpTransport::call(const std::string& className, const std::string& methodName,
                                const std::vector<MethodParam>& params) {
  if (!open_) throw LinkError("Соединение с сервером закрыто (connection closed)");
  const std::string target =
      "/" + endpoint_.context + "rest/" + className + "/%22" + methodName + "%22/";
  const std::string body = requestBody(params);

  bool reused = socketOpen();
  if (!reused) connectSocket();
  Exchange done = exchange(target, body);
  // The server closes kept-alive connections that stay idle; such a socket
  // fails before any answer arrives. Reopen it once. A timeout or a
  // half-read answer is a real failure and is not repeated.
  if (done.error && reused && !done.answerStarted && isDropped(done.error)) {
    dropSocket();
    connectSocket();
    done = exchange(target, body);
  }
  if (done.error) {
    dropSocket();
    if (done.error == beast::error::timeout) {
      throw LinkError("Сервер " + where() + " не ответил за " + seconds(options_.callTimeout) +
                      " (timeout)");
    }
    throw LinkError(describe(done.error, where()));
  }
  if (!done.response.keep_alive()) dropSocket();
  return interpret(done);
}

void HttpTransport::connectSocket() {
  dropSocket();
  const auto deadline = Clock::now() + options_.connectTimeout;
  const std::string timeoutText = "Сервер " + where() +
                                  " не отвечает: соединение не установлено за " +
                                  seconds(options_.connectTimeout) + " (connect timeout)";

  tcp::resolver resolver(io_->context);
  bool resolved = false;
  beast::error_code error;
  tcp::resolver::results_type endpoints;
  resolver.async_resolve(endpoint_.host, std::to_string(endpoint_.port),
                         [&](beast::error_code ec, tcp::resolver::results_type results) {
                           resolved = true;
                           error = ec;
                           endpoints = std::move(results);
                         });
  if (!io_->run(resolved, deadline, [&] { resolver.cancel(); })) throw LinkError(timeoutText);
  if (error) throw LinkError(describe(error, where()));

  io_->stream.emplace(io_->context);
  io_->stream->expires_at(deadline);
  bool connected = false;
  io_->stream->async_connect(endpoints, [&](beast::error_code ec, const tcp::endpoint&) {
    connected = true;
    error = ec;
  });
  if (!io_->run(connected, deadline, [&] { io_->stream->close(); })) error = beast::error::timeout;
  if (error) {
    dropSocket();
    if (error == beast::error::timeout) throw LinkError(timeoutText);
    throw LinkError(describe(error, where()));
  }
  // Without it each request waits for the peer's delayed ACK.
  io_->stream->socket().set_option(tcp::no_delay(true), error);
  if (endpoint_.tls) {
    startTls(deadline);
  } else {
    // Plain calls wait in poll() themselves.
    io_->stream->socket().non_blocking(true, error);
  }
  io_->stream->expires_never();
  io_->buffer.clear();
}

void HttpTransport::startTls(Clock::time_point deadline) {
  auto& tls = io_->tls.emplace(*io_->stream, *io_->tlsContext);
  SSL* ssl = tls.native_handle();
  // An address is checked against the certificate's IP addresses, a name against its DNS
  // names (and sent as SNI).
  X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
  beast::error_code notAddress;
  asio::ip::make_address(endpoint_.host, notAddress);
  if (!notAddress) {
    X509_VERIFY_PARAM_set1_ip_asc(check, endpoint_.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, endpoint_.host.c_str());
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(check, endpoint_.host.c_str(), 0);
  }
  if (io_->tlsSession) SSL_set_session(ssl, io_->tlsSession.get());

  bool done = false;
  beast::error_code error;
  tls.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) {
    done = true;
    error = ec;
  });
  if (!io_->run(done, deadline, [&] { io_->stream->close(); })) error = beast::error::timeout;
  if (!error) {
    tlsResumed_ = SSL_session_reused(ssl) == 1;
    return;
  }
  const long verified = SSL_get_verify_result(ssl);
  dropSocket();
  if (verified != X509_V_OK) {
    io_->tlsSession.reset();
    throw LinkError("сертификат сервера не подтверждён: " +
                    std::string(X509_verify_cert_error_string(verified)) + " (" + where() + ")");
  }
  if (error == beast::error::timeout) {
    throw LinkError("Сервер " + where() + " не отвечает: защищённое соединение не установлено за " +
                    seconds(options_.connectTimeout) + " (TLS handshake timeout)");
  }
  throw LinkError("Защищённое соединение с сервером " + where() +
                  " не установлено; сервер говорит не по TLS? (" + error.message() + ")");
}

void HttpTransport::dropSocket() noexcept {
  // No close_notify: it would wait for the server; the session stays resumable anyway.
  io_->tls.reset();
  if (io_->stream) {
    beast::error_code ignored;
    io_->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    io_->stream->close();
    io_->stream.reset();
  }
  io_->buffer.clear();
}

bool HttpTransport::socketOpen() const { return io_->stream && io_->stream->socket().is_open(); }

std::string HttpTransport::requestText(const std::string& target, const std::string& body) const {
  // Written out directly: the same few fields on every call, kept alive (HTTP/1.1's default).
  const bool v6 = endpoint_.host.find(':') != std::string::npos;
  std::string text;
  text.reserve(256 + target.size() + body.size());
  text += "POST ";
  text += target;
  text += " HTTP/1.1\r\nHost: ";
  text += v6 ? "[" + endpoint_.host + "]" : endpoint_.host;
  text += ":" + std::to_string(endpoint_.port);
  text += "\r\nContent-Type: text/plain;charset=UTF-8\r\nAccept: application/json\r\n";
  if (!session_.empty()) text += "Pragma: dssession=" + session_ + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return text;
}

namespace {

// Waits until the socket is ready for the events or the deadline has passed (false).
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, events, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 60000)));
    // An error or hang-up on the socket is reported by the next read or write.
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
  }
}

// Feeds the parser what the buffer holds. The header first: a declared length over the cap
// is refused before the body reader reserves room for it (the parser's own check is skipped
// in eager mode); then the body, eagerly.
beast::error_code parseBuffered(http::response_parser<http::string_body>& parser,
                                beast::flat_buffer& buffer) {
  beast::error_code ec;
  while (buffer.size() > 0 && !parser.is_done()) {
    const bool headerBefore = parser.is_header_done();
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) return {};
    if (ec) return ec;
    if (!headerBefore && parser.is_header_done()) {
      const auto length = parser.content_length();
      if (length && *length > kAnswerBodyLimit) return http::error::body_limit;
      parser.eager(true);
    }
    if (used == 0) break;
  }
  return ec;
}

}  // namespace

HttpTransport::Exchange HttpTransport::exchange(const std::string& target,
                                                const std::string& body) {
  const std::string request = requestText(target, body);
  Exchange result;
  Reading reading{{}, result};
  auto& parser = reading.parser;
  parser.body_limit(kAnswerBodyLimit);
  io_->buffer.clear();
  const auto deadline = Clock::now() + options_.callTimeout;
  if (io_->tls) {
    exchangeTls(request, reading, deadline);
  } else {
    exchangePlain(request, reading, deadline);
  }
  result.answerStarted = parser.got_some() || io_->buffer.size() > 0;
  if (!result.error) {
    result.response = parser.release();
    // TLS 1.3 hands the session out after the handshake: take it once an answer has come.
    // A copy: OpenSSL marks the connection's own session unusable when the server later
    // drops the connection without a close_notify, as it does to idle ones.
    if (io_->tls) {
      if (const SSL_SESSION* current = SSL_get_session(io_->tls->native_handle())) {
        io_->tlsSession.reset(SSL_SESSION_dup(current));
      }
    }
  }
  return result;
}

void HttpTransport::exchangePlain(const std::string& request, Reading& reading,
                                  Clock::time_point deadline) {
  auto& parser = reading.parser;
  // Straight through the socket, each wait one poll() bounded by the call's deadline: a
  // call costs a send, a wait and a read or two, and nothing in between.
  tcp::socket& socket = io_->stream->socket();
  const int fd = socket.native_handle();
  beast::error_code& ec = reading.result.error;
  for (std::size_t sent = 0; sent < request.size();) {
    sent += socket.write_some(asio::buffer(request.data() + sent, request.size() - sent), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      if (!waitFor(fd, POLLOUT, deadline)) ec = beast::error::timeout;
    }
    if (ec) return;
  }
  beast::flat_buffer& buffer = io_->buffer;
  while (!parser.is_done()) {
    if (!waitFor(fd, POLLIN, deadline)) {
      ec = beast::error::timeout;
      return;
    }
    const std::size_t got = socket.read_some(buffer.prepare(beast::read_size(buffer, 65536)), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      continue;
    }
    if (ec == asio::error::eof) {
      // An answer without a length of its own ends with the connection.
      ec = {};
      if (parser.got_some()) {
        parser.put_eof(ec);
      } else {
        ec = http::error::end_of_stream;
      }
      return;
    }
    if (ec) return;
    buffer.commit(got);
    if ((ec = parseBuffered(parser, buffer))) return;
  }
}

void HttpTransport::exchangeTls(const std::string& request, Reading& reading,
                                Clock::time_point deadline) {
  auto& parser = reading.parser;
  Exchange& result = reading.result;
  io_->stream->expires_at(deadline);
  bool finished = false;
  auto& tls = *io_->tls;
  asio::async_write(tls, asio::buffer(request), [&](beast::error_code ec, std::size_t) {
    if (ec) {
      result.error = ec;
      finished = true;
      return;
    }
    http::async_read_header(tls, io_->buffer, parser, [&](beast::error_code headerEc, std::size_t) {
      if (!headerEc && parser.is_header_done()) {
        const auto length = parser.content_length();
        if (length && *length > kAnswerBodyLimit) headerEc = http::error::body_limit;
      }
      if (headerEc || parser.is_done()) {
        result.error = headerEc;
        finished = true;
        return;
      }
      http::async_read(tls, io_->buffer, parser, [&](beast::error_code readEc, std::size_t) {
        result.error = readEc;
        finished = true;
      });
    });
  });
  // The stream's own expiry ends the operations at the deadline; this bound
  // is only a backstop.
  if (!io_->run(finished, deadline + std::chrono::seconds(1), [&] { io_->stream->close(); })) {
    result.error = beast::error::timeout;
  }
  if (!result.error) io_->stream->expires_never();
}

std::string HttpTransport::interpret(Exchange& done) {
  auto& response = done.response;
  // The parser's limit did not hold a declared length back in every case.
  if (response.body().size() > kAnswerBodyLimit) throw LinkError(answerTooLongText(where()));
  const auto pragma = response[http::field::pragma];
  const std::string session = sessionFrom({pragma.data(), pragma.size()});
  if (!session.empty()) session_ = session;
  // The session is gone on the server; the next call starts a new one.
  if (response.result() == http::status::forbidden) session_.clear();
  return answerResult({response.result_int(), std::string(response.reason()),
                       std::string(pragma.data(), pragma.size()), std::move(response.body())},
                      where());
}

std::string HttpTransport::where() const {
  return endpoint_.host + ":" + std::to_string(endpoint_.port);
}

}  // namespace serverlink
