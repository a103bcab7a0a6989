#pragma once
#include "http/ConnectionCount.h"
#include "http/HostPort.h"
#include "http/Http.h"
#include "http/HttpLimits.h"
#include "http/TlsContext.h"

#include <memory>

namespace server {

// Accepts connections on one address and starts a session for each, up to the connection caps
// (in total, per peer address and per network; see ConnectionCount). With a TLS context it
// speaks TLS only.
class HttpListener : public std::enable_shared_from_this<HttpListener> {
 public:
  // Binds at once; throws std::runtime_error naming the address when it cannot.
  HttpListener(net::io_context& ioc, const HostPort& address, HttpHandler& handler,
               const HttpLimits& limits, std::shared_ptr<net::ssl::context> tls = nullptr);

  void run();
  void stop();
  tcp::endpoint endpoint() const { return endpoint_; }

 private:
  void do_accept();
  void on_accept(beast::error_code ec, tcp::socket socket);

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  tcp::endpoint endpoint_;
  HttpHandler& handler_;
  const HttpLimits& limits_;
  std::shared_ptr<ConnectionCount> connections_;
  std::shared_ptr<net::ssl::context> tls_;
  std::shared_ptr<HandshakeFailureLog> handshakeFailures_;
  // Accept errors back off from 100 ms to 5 s; said once until an accept succeeds again.
  std::chrono::milliseconds retryDelay_{0};
};

}  // namespace server
