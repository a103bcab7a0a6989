/*
 * Sends HTTP requests to one base URL over a pool of kept-alive connections, plain or TLS. Each
 * request becomes an Exchange that takes an idle connection, opens a new one or waits in queued_;
 * connect, send and finish then carry it on, through handlers that share ownership of it. finish
 * ends an exchange once: it gives the connection to release and only then runs the callback.
 * release hands a kept connection to the longest waiting request or to idle_, and otherwise closes
 * it and lowers open_. None of this state is locked, so it must all be used on the io_context's
 * thread.
 */
#include "lwm2m/RestClient.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl/host_name_verification.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace lwm2m {
namespace {

// An upstream answer larger than this is not a controller object.
constexpr std::size_t kBodyLimit = 1024 * 1024;

// The ranges are compared by hand, so the locale has no say, and a byte above 127 falls outside
// them whether char is signed or not.
bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

BaseUrl parseBaseUrl(const std::string& url) {
  // Builds the exception and leaves the throw to the caller, so that each check below visibly ends
  // the function.
  const auto bad = [&](const std::string& why) {
    return std::invalid_argument("--controllers " + url + ": " + why +
                                 "; expected http[s]://HOST[:PORT][/PATH]");
  };
  BaseUrl base;
  std::string_view rest = url;
  if (rest.starts_with("https://")) {
    base.tls = true;
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    throw bad("only http and https are supported");
  }
  const auto slash = rest.find('/');
  // Without a slash, slash is npos and substr takes all that is left.
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) throw bad("credentials do not belong in it");
  if (path.find_first_of("?#") != std::string_view::npos) throw bad("no query or fragment");
  std::string_view port;
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8080" has close at 4, host "::1", after ":8080" and port "8080".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw bad("unclosed [");
    base.host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) throw bad("text after ]");
    if (!after.empty()) port = after.substr(1);
  } else {
    // The first colon splits, so an IPv6 address without brackets does not pass: "::1" leaves an
    // empty host, and "fe80::1" leaves the port ":1", which is no number.
    const auto colon = authority.find(':');
    base.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (base.host.empty()) throw bad("no host");
  if (!port.empty() &&
      (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)) {
    throw bad("the port is not a number");
  }
  // A bare colon, as in "host:", leaves the port empty too and gets the scheme's default.
  base.port = port.empty() ? (base.tls ? "443" : "80") : std::string(port);
  while (path.ends_with('/')) path.remove_suffix(1);
  // By now "/api/" has become "/api" and "/" has become "", so a request path with its own leading
  // slash can be appended as it is.
  base.path = path;
  // Keeps brackets and port as they were written, which the Host header needs, while host has lost
  // them for the resolver.
  base.hostHeader = std::string(authority);
  return base;
}

// Encodes byte by byte, so "a/b" becomes "a%2Fb" and stays one segment, and a UTF-8 letter becomes
// one %XX for each of its bytes.
std::string pathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "." and ".." as they are would be taken as a step within the path, not as a name.
  const bool dots = text == "." || text == "..";
  std::string out;
  for (const char c : text) {
    if (unreserved(c) && !dots) {
      out += c;
    } else {
      // Without the cast a negative char would shift to a negative index into kHex. Byte 0xC3
      // gives 12 and 3, hence "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// One connection; plain or TLS, never both.
struct RestClient::Connection {
  explicit Connection(net::io_context& ioc) : plain(ioc), idleTimer(ioc) {}
  beast::tcp_stream plain;  // moved into tls once connected over https
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
  // Belongs to the connection, not to the exchange, so release must empty it before the next
  // request uses it.
  beast::flat_buffer buffer;
  net::steady_timer idleTimer;  // while in the pool

  // Calls op with the stream in use. The two streams differ in type, so op has to be a generic
  // lambda that compiles for both.
  template <class Op>
  void with(Op op) {
    if (tls) {
      op(*tls);
    } else {
      op(plain);
    }
  }
  // Errors are ignored because the socket may never have been connected or the peer may be gone.
  // Closing also makes an operation still pending on the socket end with an error.
  void close() {
    auto& socket = tls ? beast::get_lowest_layer(*tls).socket() : plain.socket();
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

// One request from the call to its callback. The asynchronous operations refer to request and
// parser in place, so both must live here, kept alive by the handlers.
struct RestClient::Exchange {
  explicit Exchange(net::io_context& ioc) : deadline(ioc) {}
  http::request<http::string_body> request;
  // A parser serves one message only, so send makes a new one for each attempt.
  std::optional<http::response_parser<http::string_body>> parser;
  Callback done;
  net::steady_timer deadline;
  // Empty while the request is queued and again after finish, which tells finish whether there is
  // a connection to release.
  std::shared_ptr<Connection> connection;
  bool reused = false;   // on a connection from the pool, which the peer may have closed
  bool retried = false;  // sent a second time on a new connection
  bool finished = false;
  bool queued = false;  // waiting for a connection; its deadline is then the queue's
  bool urgent = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

RestClient::RestClient(net::io_context& ioc, ClientOptions options)
    : ioc_(ioc), options_(std::move(options)) {
  if (!options_.base.tls) return;
  tls_ = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tls_->native_handle(), TLS1_2_VERSION);
  tls_->set_verify_mode(net::ssl::verify_peer);
  beast::error_code ec;
  // A given CA file is loaded instead of the system's certificates, not beside them.
  if (options_.caFile.empty()) {
    tls_->set_default_verify_paths(ec);
    if (ec)
      throw std::runtime_error("cannot load the system's trusted certificates: " + ec.message());
  } else {
    tls_->load_verify_file(options_.caFile.string(), ec);
    if (ec) {
      throw std::runtime_error("cannot use --controllers-ca " + options_.caFile.string() + ": " +
                               ec.message());
    }
  }
}

// Closes the idle connections only; one in use is held by its exchange and its handlers. Those
// handlers keep a plain this, so the io_context must not run them after this.
RestClient::~RestClient() {
  for (auto& connection : idle_) connection->close();
}

std::size_t RestClient::maxQueued() const {
  return options_.maxQueued > 0 ? options_.maxQueued : 16 * options_.maxConnections;
}

// Chooses between starting at once, queueing and refusing. With 64 connections busy and maxQueued
// at 0, up to 16 * 64 = 1024 requests wait and the next one is refused, unless it is urgent.
void RestClient::request(http::verb verb, const std::string& path, std::string body, Callback done,
                         bool urgent) {
  auto exchange = std::make_shared<Exchange>(ioc_);
  auto& request = exchange->request;
  request.method(verb);
  request.target(options_.base.path + path);
  request.version(11);
  request.set(http::field::host, options_.base.hostHeader);
  request.set(http::field::accept, "application/json");
  if (!options_.token.empty()) request.set(http::field::authorization, "Bearer " + options_.token);
  if (verb == http::verb::put || verb == http::verb::post) {
    request.set(http::field::content_type, "application/json");
  }
  request.body() = std::move(body);
  request.keep_alive(true);
  // Derives Content-Length from the body, so it has to follow the body and the method.
  request.prepare_payload();
  exchange->done = std::move(done);
  exchange->urgent = urgent;
  const bool free = !idle_.empty() || open_ < options_.maxConnections || urgent;
  if (!free && queued_.size() >= maxQueued()) {
    // Answered at once, but never from within this call.
    exchange->finished = true;
    net::post(ioc_, [exchange] {
      exchange->done({0,
                      {},
                      "every connection to the LwM2M server is busy",
                      Failure::Busy,
                      exchange->started});
    });
    return;
  }
  exchange->queued = !free;
  exchange->deadline.expires_after(free ? options_.timeout : options_.queueTimeout);
  // The timer is a member of the exchange, so its handler holds it weakly; a strong pointer would
  // let the exchange keep itself alive until the timer ended.
  exchange->deadline.async_wait([this, weak = std::weak_ptr(exchange)](beast::error_code ec) {
    auto e = weak.lock();
    if (ec || !e || e->finished) return;
    if (e->queued) {
      // Taken out of the queue first, so that release cannot give a connection to a request
      // already answered. It holds none yet, so finish leaves open_ alone.
      std::erase(queued_, e);
      return finish(
          e,
          {0, {}, "no connection to the LwM2M server came free in time", Failure::Busy, e->started},
          false);
    }
    // Closes its connection, which ends the operation under way.
    finish(e, {0, {}, "no answer within the timeout", Failure::Timeout, e->started}, false);
  });
  start(exchange);
}

// A queued request has its connection now: its own deadline starts.
void RestClient::dequeued(const std::shared_ptr<Exchange>& exchange) {
  exchange->queued = false;
  exchange->started = std::chrono::steady_clock::now();
  exchange->deadline.cancel();
  exchange->deadline.expires_after(options_.timeout);
  exchange->deadline.async_wait([this, weak = std::weak_ptr(exchange)](beast::error_code ec) {
    auto e = weak.lock();
    if (ec || !e || e->finished) return;
    finish(e, {0, {}, "no answer within the timeout", Failure::Timeout, e->started}, false);
  });
}

// Tries the pool, then the limit, then a new connection. The pool is used from the back, the
// connection used last, so surplus ones stay unused and reach their idle bound.
void RestClient::start(const std::shared_ptr<Exchange>& exchange) {
  if (!idle_.empty()) {
    exchange->connection = std::move(idle_.back());
    idle_.pop_back();
    exchange->connection->idleTimer.cancel();
    exchange->reused = true;
    if (exchange->queued) dequeued(exchange);
    return send(exchange);
  }
  // A retry can end up here as well: release gives the freed place to a waiter first, and the
  // retried request then joins the end of the queue.
  if (open_ >= options_.maxConnections && !exchange->urgent) {
    exchange->queued = true;
    queued_.push_back(exchange);
    return;
  }
  if (exchange->queued) dequeued(exchange);
  // Counted before the connection is made, so that requests arriving meanwhile see the place as
  // taken. A failed attempt gives it back through finish and release.
  ++open_;
  exchange->connection = std::make_shared<Connection>(ioc_);
  exchange->reused = false;
  connect(exchange);
}

// Each handler holds its connection, so that a stream outlives the operation on it even when
// the exchange has already ended (timeout) and let the connection go.
void RestClient::connect(const std::shared_ptr<Exchange>& exchange) {
  // Held by the handler, because destroying the resolver would cancel the lookup.
  auto resolver = std::make_shared<tcp::resolver>(ioc_);
  auto conn = exchange->connection;
  const auto failed = [this, exchange](const std::string& what, beast::error_code ec,
                                       Failure failure = Failure::Connect) {
    finish(exchange, {0, {}, what + ": " + ec.message(), failure, exchange->started}, false);
  };
  resolver->async_resolve(
      options_.base.host, options_.base.port,
      [this, exchange, conn, resolver, failed](beast::error_code ec,
                                               const tcp::resolver::results_type& found) {
        if (exchange->finished) return;
        if (ec) return failed("cannot resolve " + options_.base.host, ec);
        conn->plain.async_connect(
            found, [this, exchange, conn, failed](beast::error_code refused, const tcp::endpoint&) {
              if (exchange->finished) return;
              if (refused) return failed("cannot connect to " + options_.base.hostHeader, refused);
              if (!tls_) return send(exchange);
              // From here on plain is moved from and must not be used; with and close look at tls
              // first.
              conn->tls.emplace(std::move(conn->plain), *tls_);
              SSL_set_tlsext_host_name(conn->tls->native_handle(), options_.base.host.c_str());
              // verify_peer checks only that the certificate's chain is trusted; this checks that
              // the certificate was issued for this host.
              conn->tls->set_verify_callback(net::ssl::host_name_verification(options_.base.host));
              conn->tls->async_handshake(net::ssl::stream_base::client,
                                         [this, exchange, conn, failed](beast::error_code broken) {
                                           if (exchange->finished) return;
                                           if (broken)
                                             return failed("TLS handshake failed", broken,
                                                           Failure::Tls);
                                           send(exchange);
                                         });
            });
      });
}

void RestClient::send(const std::shared_ptr<Exchange>& exchange) {
  auto conn = exchange->connection;
  exchange->parser.emplace();
  // A longer body ends the read with an error, which the caller gets as Broken.
  exchange->parser->body_limit(kBodyLimit);
  const auto failed = [this, exchange](beast::error_code ec, bool answerStarted) {
    // A pooled connection the peer closed meanwhile: once more on a new one.
    if (exchange->reused && !answerStarted && !exchange->retried) {
      exchange->retried = true;
      release(exchange->connection, false);
      // Without this, a retry that times out in the queue would release the old connection again
      // and lower open_ twice.
      exchange->connection.reset();
      return start(exchange);
    }
    finish(exchange,
           {0, {}, "the request failed: " + ec.message(), Failure::Broken, exchange->started},
           false);
  };
  conn->with([&](auto& stream) {
    http::async_write(
        stream, exchange->request,
        [this, exchange, conn, failed](beast::error_code ec, std::size_t) {
          if (exchange->finished) return;
          if (ec) return failed(ec, false);
          conn->with([&](auto& next) {
            http::async_read(
                next, conn->buffer, *exchange->parser,
                [this, exchange, conn, failed](beast::error_code lost, std::size_t bytes) {
                  if (exchange->finished) return;
                  if (lost) return failed(lost, bytes > 0);
                  auto& response = exchange->parser->get();
                  const bool keep = response.keep_alive();
                  finish(exchange,
                         {response.result_int(),
                          std::move(response.body()),
                          {},
                          Failure::None,
                          exchange->started},
                         keep);
                });
          });
        });
  });
}

// The first to arrive wins, be it the answer, an error or the deadline; later calls return at
// once. The connection is released before the callback runs, so a request made from within the
// callback can already use it.
void RestClient::finish(const std::shared_ptr<Exchange>& exchange, Answer answer, bool keep) {
  if (exchange->finished) return;
  exchange->finished = true;
  exchange->deadline.cancel();
  if (auto connection = std::move(exchange->connection)) release(connection, keep);
  auto done = std::move(exchange->done);
  done(std::move(answer));
}

void RestClient::release(const std::shared_ptr<Connection>& connection, bool keep) {
  if (keep) {
    // Bytes left over from this answer must not be read as the start of the next one.
    connection->buffer.clear();
    if (!queued_.empty()) {
      auto next = std::move(queued_.front());
      queued_.pop_front();
      // Passed on directly, without going through idle_, so open_ does not change. As it is a used
      // connection, reused allows the one retry.
      next->connection = connection;
      next->reused = true;
      dequeued(next);
      return send(next);
    }
    return keepIdle(connection);
  }
  connection->close();
  --open_;
  // Urgent requests can push open_ over the limit: with a limit of 64 and 65 open, closing one
  // leaves 64, and no waiter may start yet.
  if (!queued_.empty() && open_ < options_.maxConnections) {
    auto next = std::move(queued_.front());
    queued_.pop_front();
    start(next);
  }
}

// Into the pool, to be closed when nobody has taken it within the idle bound.
void RestClient::keepIdle(const std::shared_ptr<Connection>& connection) {
  idle_.push_back(connection);
  connection->idleTimer.expires_after(options_.idleTimeout);
  connection->idleTimer.async_wait([this, weak = std::weak_ptr(connection)](beast::error_code ec) {
    auto c = weak.lock();
    if (ec || !c) return;
    const auto it = std::find(idle_.begin(), idle_.end(), c);
    if (it == idle_.end()) return;  // taken meanwhile
    idle_.erase(it);
    c->close();
    // No waiter has to be started here: a connection becomes idle only when the queue is empty,
    // and a request queues only when nothing is idle.
    --open_;
  });
}

}  // namespace lwm2m
