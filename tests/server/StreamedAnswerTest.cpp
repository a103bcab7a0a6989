// Answers streamed a piece at a time (the journal's CSV export), through a real listener on
// loopback: the framing each client gets, an answer cut off when its source fails, and a
// source let go once its client has gone.
#include "http/HttpListener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace servertest {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Streams "piece 1\n" ... to GET /ok/N (N pieces), /fail/N (N pieces, then a failure) and
// /endless, each piece given from another thread as the web overview's pool does;
// /answer-then-throw answers and then fails.
class StreamingServer : public server::HttpHandler {
 public:
  StreamingServer()
      : listener_(std::make_shared<server::HttpListener>(ioc_, server::HostPort{"127.0.0.1", 0},
                                                         *this, limits_)) {
    listener_->run();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~StreamingServer() override {
    ioc_.stop();
    thread_.join();
    pool_.join();
  }

  void handle(server::Request request, const tcp::endpoint&, server::Reply reply,
              server::Waiting) override {
    const std::string target(request.target());
    if (target == "/answer-then-throw") {
      server::Response whole{http::status::ok, 11};
      whole.body() = "answered";
      reply(std::move(whole));
      throw std::runtime_error("failed after answering");
    }
    const auto slash = target.rfind('/');
    const bool endless = target == "/endless";
    const bool fails = target.starts_with("/fail/");
    const int pieces = endless ? 0 : std::stoi(target.substr(slash + 1));
    server::Response head{http::status::ok, 11};
    head.set(http::field::content_type, "text/plain");
    auto given = std::make_shared<int>(0);
    reply.stream(std::move(head),
                 [this, given, endless, fails, pieces, token = token_](server::BodyPiece give) {
                   ++asks;
                   const int n = ++*given;
                   net::post(pool_, [give = std::move(give), n, endless, fails, pieces] {
                     if (endless || n <= pieces) return give("piece " + std::to_string(n) + "\n");
                     give(fails ? std::nullopt : std::optional<std::string>(""));
                   });
                 });
  }

  unsigned short port() const { return listener_->endpoint().port(); }
  // Whether a source of this server is still held by a connection.
  bool sourceHeld() const { return token_.use_count() > 1; }

  std::atomic<int> asks{0};

 private:
  net::io_context ioc_;
  server::HttpLimits limits_;
  std::shared_ptr<server::HttpListener> listener_;
  net::thread_pool pool_{1};
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
  std::thread thread_;
};

// A client connection whose reads give up after 10 s, so that no case can hang.
struct RawConnection {
  explicit RawConnection(unsigned short port) {
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    const timeval limit{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  // Sends the request; reads one answer. ec tells how the read ended.
  http::response<http::string_body> exchange(const std::string& request, bool head,
                                             beast::error_code& ec) {
    net::write(socket, net::buffer(request), ec);
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    http::read(socket, buffer, parser, ec);
    return parser.release();
  }
  net::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
};

TEST(StreamedAnswer, EachClientGetsTheWholeBodyFramedForItsVersion) {
  StreamingServer server;
  struct Case {
    const char* what;
    std::string request;
    bool head;
    std::string body;
    bool chunked;
    bool keptOpen;  // a second request on the connection is answered
  } cases[] = {
      {"HTTP/1.1", "GET /ok/3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false,
       "piece 1\npiece 2\npiece 3\n", true, true},
      {"no pieces", "GET /ok/0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, "", true, true},
      {"HTTP/1.0: the end of the connection ends the body",
       "GET /ok/2 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", false, "piece 1\npiece 2\n", false, false},
      {"HEAD: the headers alone", "HEAD /ok/3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true, "", true,
       true},
  };
  for (const auto& c : cases) {
    RawConnection connection(server.port());
    beast::error_code ec;
    const auto answer = connection.exchange(c.request, c.head, ec);
    EXPECT_FALSE(ec) << c.what << ": " << ec.message();
    EXPECT_EQ(answer.result_int(), 200u) << c.what;
    EXPECT_EQ(answer.body(), c.body) << c.what;
    EXPECT_EQ(answer.chunked(), c.chunked) << c.what;
    const auto again = connection.exchange(c.request, c.head, ec);
    EXPECT_EQ(!ec && again.body() == c.body, c.keptOpen) << c.what << ": " << ec.message();
  }
  // Each piece and the end asked for once; HEAD asks nothing.
  EXPECT_EQ(server.asks, 4 + 4 + 1 + 1 + 3);
}

TEST(StreamedAnswer, AFailingSourceCutsTheAnswerOff) {
  StreamingServer server;
  RawConnection connection(server.port());
  beast::error_code ec;
  connection.exchange("GET /fail/2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, ec);
  // The client sees an incomplete answer, never a short one that looks whole.
  EXPECT_EQ(ec, http::error::partial_message) << ec.message();
}

TEST(StreamedAnswer, ASourceIsLetGoOnceItsClientHasGone) {
  StreamingServer server;
  {
    RawConnection connection(server.port());
    net::write(connection.socket,
               net::buffer(std::string("GET /endless HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    char some[4096];
    ASSERT_GT(connection.socket.read_some(net::buffer(some)), 0u);
  }
  for (int i = 0; i < 100 && server.sourceHeld(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(server.sourceHeld());
}

// A handler that answers and then throws: its error is not sent as a second answer, which the
// client would take for the answer to its next request.
TEST(StreamedAnswer, AFailureAfterTheAnswerIsNotASecondAnswer) {
  StreamingServer server;
  RawConnection connection(server.port());
  beast::error_code ec;
  const auto first =
      connection.exchange("GET /answer-then-throw HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(first.body(), "answered");
  const auto second =
      connection.exchange("GET /ok/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(second.result_int(), 200u);
  EXPECT_EQ(second.body(), "piece 1\n");
}

}  // namespace
}  // namespace servertest
