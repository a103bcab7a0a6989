#pragma once
#include "common/Asio.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lwm2m {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Where the REST API is: "http[s]://HOST[:PORT][/PATH]".
struct BaseUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string path;  // "" or "/api", never a final slash
  std::string hostHeader;
};

// Throws std::invalid_argument saying what is wrong with the text.
BaseUrl parseBaseUrl(const std::string& url);

// A path segment with everything but the unreserved characters percent-encoded, and the
// dots of "." and ".." too.
std::string pathSegment(std::string_view text);

struct ClientOptions {
  BaseUrl base;
  std::string token;             // bearer token; empty for none
  std::filesystem::path caFile;  // for https: trusted certificates; empty for the system's
  // From the moment a request has a connection: connecting, TLS, sending, the answer.
  std::chrono::milliseconds timeout{3000};
  std::size_t maxConnections = 64;
  // A request that finds every connection busy waits for one this long at most, and at most
  // this many wait (0: 16 a connection); beyond either it is answered "busy" at once. The wait
  // is not part of the timeout: it is ours, not the LwM2M server's nor the device's.
  std::chrono::milliseconds queueTimeout{3000};
  std::size_t maxQueued = 0;
  // A pooled connection unused this long is closed.
  std::chrono::milliseconds idleTimeout{30000};
};

// An asynchronous HTTP/1.1 client for one REST API, with a pool of keep-alive connections:
// at most maxConnections open, requests beyond them wait in a bounded queue for one to come
// free. A request's deadline starts when it has a connection. Not thread-safe: call request on
// the io_context's thread only, which also runs the callbacks, never from within request.
class RestClient {
 public:
  // Why a request got no answer.
  enum class Failure {
    None,
    Busy,     // every connection busy and the queue full, or its wait over: never sent
    Connect,  // the server's address cannot be resolved or refuses the connection
    Tls,      // the TLS handshake failed (an untrusted certificate, another name)
    Timeout,  // sent, and no answer within the timeout
    Broken,   // the connection failed while sending or reading
  };
  struct Answer {
    unsigned status = 0;  // 0: no answer, failure and error say why
    std::string body;
    std::string error;
    Failure failure = Failure::None;
    // When the request left the queue for a connection (when it was made, for a busy one).
    std::chrono::steady_clock::time_point started;
  };
  using Callback = std::function<void(Answer)>;

  // Throws std::runtime_error for a CA file that cannot be used.
  RestClient(net::io_context& ioc, ClientOptions options);
  ~RestClient();
  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;

  // path follows the base URL's path ("/clients/k1/26244/0").
  // urgent: never queued; a connection beyond maxConnections is opened for it when none is
  // free (the LwM2M server's health probe, which must not wait behind the requests it judges).
  void request(http::verb verb, const std::string& path, std::string body, Callback done,
               bool urgent = false);

  // Connections open, idle ones among them, and requests waiting for one.
  std::size_t openConnections() const { return open_; }
  std::size_t idleConnections() const { return idle_.size(); }
  std::size_t queuedRequests() const { return queued_.size(); }

  const BaseUrl& base() const { return options_.base; }

  struct Connection;
  struct Exchange;

 private:
  void start(const std::shared_ptr<Exchange>& exchange);
  void connect(const std::shared_ptr<Exchange>& exchange);
  void send(const std::shared_ptr<Exchange>& exchange);
  void finish(const std::shared_ptr<Exchange>& exchange, Answer answer, bool keep);
  void release(const std::shared_ptr<Connection>& connection, bool keep);
  void dequeued(const std::shared_ptr<Exchange>& exchange);
  void keepIdle(const std::shared_ptr<Connection>& connection);
  std::size_t maxQueued() const;

  net::io_context& ioc_;
  const ClientOptions options_;
  std::unique_ptr<net::ssl::context> tls_;
  std::vector<std::shared_ptr<Connection>> idle_;
  std::deque<std::shared_ptr<Exchange>> queued_;
  std::size_t open_ = 0;
};

}  // namespace lwm2m
