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
  std::chrono::milliseconds timeout{3000};
  std::size_t maxConnections = 32;
};

// An asynchronous HTTP/1.1 client for one REST API, with a pool of keep-alive connections:
// at most maxConnections open, requests beyond them wait for one to come free. Every request
// has one deadline for all of it (waiting, connecting, TLS, sending, answer). Not
// thread-safe: call request on the io_context's thread only, which also runs the callbacks.
class RestClient {
 public:
  struct Answer {
    unsigned status = 0;  // 0: no answer, error says why
    std::string body;
    std::string error;
  };
  using Callback = std::function<void(Answer)>;

  // Throws std::runtime_error for a CA file that cannot be used.
  RestClient(net::io_context& ioc, ClientOptions options);
  ~RestClient();
  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;

  // path follows the base URL's path ("/clients/k1/26244/0").
  void request(http::verb verb, const std::string& path, std::string body, Callback done);

  const BaseUrl& base() const { return options_.base; }

  struct Connection;
  struct Exchange;

 private:
  void start(const std::shared_ptr<Exchange>& exchange);
  void connect(const std::shared_ptr<Exchange>& exchange);
  void send(const std::shared_ptr<Exchange>& exchange);
  void finish(const std::shared_ptr<Exchange>& exchange, Answer answer, bool keep);
  void release(const std::shared_ptr<Connection>& connection, bool keep);

  net::io_context& ioc_;
  const ClientOptions options_;
  std::unique_ptr<net::ssl::context> tls_;
  std::vector<std::shared_ptr<Connection>> idle_;
  std::deque<std::shared_ptr<Exchange>> queued_;
  std::size_t open_ = 0;
};

}  // namespace lwm2m
