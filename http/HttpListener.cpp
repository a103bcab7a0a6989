/*
 * Resolves and binds one address, then accepts connections in a loop and hands each socket to a
 * session of its own. The constructor does the binding and throws on failure; run starts the loop,
 * and each accept's handler begins the next accept, at once or after a back-off wait. The acceptor
 * and the retry timer share one strand, so the loop's state needs no lock. Sessions share the
 * connection count and take the handler and limits by reference, so both must outlive them.
 */
#include "http/HttpListener.h"

#include "http/HttpSession.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace server {
namespace {

// Out of file descriptors or similar: try again later instead of spinning, and longer each time.
constexpr std::chrono::milliseconds kFirstAcceptRetry{100};
constexpr std::chrono::milliseconds kLastAcceptRetry{5000};

tcp::endpoint resolve(net::io_context& ioc, const HostPort& address) {
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  const auto results = resolver.resolve(address.host, std::to_string(address.port),
                                        tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    throw std::runtime_error("cannot resolve " + toString(address) + ": " + ec.message());
  }
  // Only the first result is used: a host name with several addresses is served on one of them.
  return results.begin()->endpoint();
}

}  // namespace

// retry_ takes its executor from acceptor_, and handshakeFailures_ tests the member tls_, since
// the parameter has been moved from; both rely on the declaration order in the class.
HttpListener::HttpListener(net::io_context& ioc, const HostPort& address, HttpHandler& handler,
                           const HttpLimits& limits, std::shared_ptr<net::ssl::context> tls)
    : ioc_(ioc),
      acceptor_(net::make_strand(ioc)),
      retry_(acceptor_.get_executor()),
      handler_(handler),
      limits_(limits),
      connections_(std::make_shared<ConnectionCount>(ConnectionCount::Caps{
          limits.maxConnections, limits.maxConnectionsPerPeer, limits.maxConnectionsPerPrefix})),
      tls_(std::move(tls)),
      handshakeFailures_(tls_ ? std::make_shared<HandshakeFailureLog>() : nullptr) {
  const tcp::endpoint wanted = resolve(ioc, address);
  beast::error_code ec;
  acceptor_.open(wanted.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(wanted, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  // Read back from the socket, so that port 0 yields the port the system chose.
  if (!ec) endpoint_ = acceptor_.local_endpoint(ec);
  if (ec) throw std::runtime_error("cannot listen on " + toString(address) + ": " + ec.message());
}

void HttpListener::run() {
  net::dispatch(acceptor_.get_executor(),
                beast::bind_front_handler(&HttpListener::do_accept, shared_from_this()));
}

void HttpListener::stop() {
  // Closing ends a pending accept and cancelling ends a back-off wait; sessions already started go
  // on.
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor_.close(ignored);
    self->retry_.cancel();
  });
}

void HttpListener::do_accept() {
  acceptor_.async_accept(net::make_strand(ioc_),
                         beast::bind_front_handler(&HttpListener::on_accept, shared_from_this()));
}

void HttpListener::on_accept(beast::error_code ec, tcp::socket socket) {
  // An accept that succeeded just before stop closed the acceptor arrives without an error, hence
  // the second test.
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    if (retryDelay_.count() == 0) {
      std::cerr << "kaldora-dispatchd: accept failed: " << ec.message()
                << "; retrying with back-off" << std::endl;
      retryDelay_ = kFirstAcceptRetry;
    } else {
      // Successive failures wait 100, 200, 400, 800, 1600, 3200 and then 5000 ms.
      retryDelay_ = std::min(retryDelay_ * 2, kLastAcceptRetry);
    }
    retry_.expires_after(retryDelay_);
    retry_.async_wait([self = shared_from_this()](beast::error_code waitEc) {
      if (!waitEc) self->do_accept();
    });
    return;
  }
  retryDelay_ = std::chrono::milliseconds(0);
  beast::error_code peerError;
  const auto peer = socket.remote_endpoint(peerError).address();
  auto slot = peerError ? nullptr : connections_->open(peer);
  if (!slot) {
    beast::error_code ignored;
    socket.close(ignored);  // over a cap (or already gone): refuse by closing
  } else {
    beast::error_code ignored;
    // Without it every answer waits for the client's delayed ACK.
    socket.set_option(tcp::no_delay(true), ignored);
    if (tls_) {
      std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(socket), *tls_), handler_,
                                               limits_, std::move(slot), peer.to_string(),
                                               handshakeFailures_)
          ->run();
    } else {
      std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), handler_, limits_,
                                                 std::move(slot), peer.to_string())
          ->run();
    }
  }
  // Reached after a refusal too, so a full server keeps accepting.
  do_accept();
}

}  // namespace server
