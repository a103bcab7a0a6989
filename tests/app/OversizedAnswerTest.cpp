// A 50 MB answer to a read, as an operator would meet it behind a broken or
// hostile relay: a proxy in front of a real dispatch server passes every call
// through and answers one read with a 50 MB result. The console must refuse it
// at the transport, go the failed call's way, keep what it showed and resume
// once the operator reconnects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LiveConsole.h"
#include "common/Asio.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using apptest::LiveConsole;
using apptest::LiveServer;
using asio::ip::tcp;

// Passes calls between the console and the server, one upstream connection per
// console connection; the n-th read (SendReq, counted from 1) gets `answer`
// as its result instead of the server's.
class ReplacingProxy {
 public:
  ReplacingProxy(unsigned short upstream, int replacedRead, std::string answer)
      : upstream_(asio::ip::make_address("127.0.0.1"), upstream),
        replacedRead_(replacedRead),
        answer_(std::move(answer)),
        acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(context_, accept(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~ReplacingProxy() {
    context_.stop();
    thread_.join();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  int reads() const { return reads_; }
  // Bytes of the replaced answer the console took before it closed the connection.
  std::size_t replacedTaken() const { return replacedTaken_; }
  bool replacedWhole() const { return replacedWhole_; }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      tcp::socket console = co_await acceptor_.async_accept(asio::use_awaitable);
      // A connection that either side closes ends its relay; nothing to report.
      asio::co_spawn(context_, relay(std::move(console)), [](std::exception_ptr) {});
    }
  }

  asio::awaitable<void> relay(tcp::socket console) {
    tcp::socket server(context_);
    co_await server.async_connect(upstream_, asio::use_awaitable);
    boost::beast::flat_buffer fromConsole;
    boost::beast::flat_buffer fromServer;
    for (;;) {
      http::request<http::string_body> request;
      co_await http::async_read(console, fromConsole, request, asio::use_awaitable);
      const bool read = request.target().find("SendReq") != boost::beast::string_view::npos;
      co_await http::async_write(server, request, asio::use_awaitable);
      http::response_parser<http::string_body> parser;
      parser.body_limit(boost::none);
      co_await http::async_read(server, fromServer, parser, asio::use_awaitable);
      http::response<http::string_body> response = parser.release();
      if (read && ++reads_ == replacedRead_) {
        response.body() = R"({"result":[")" + answer_ + R"("]})";
        response.prepare_payload();
        boost::system::error_code error;
        const std::size_t taken = co_await http::async_write(
            console, response, asio::redirect_error(asio::use_awaitable, error));
        replacedTaken_ = taken;
        replacedWhole_ = !error;
        if (error) co_return;
        continue;
      }
      co_await http::async_write(console, response, asio::use_awaitable);
    }
  }

  tcp::endpoint upstream_;
  int replacedRead_;
  std::string answer_;
  std::atomic<int> reads_{0};
  std::atomic<std::size_t> replacedTaken_{0};
  std::atomic<bool> replacedWhole_{false};
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(OversizedAnswer, FiftyMegabyteReadIsRefusedAndTheConsoleKeepsWhatItShowed) {
  apptest::Recorder errors;
  kit::VirtualClock clock;
  LiveServer server(datatest::freshFolder());
  constexpr int kReplaced = 6;  // after the login's read and four ticks
  ReplacingProxy proxy(server.port(), kReplaced, std::string(50u << 20, 'A'));
  LiveConsole c(clock, proxy.port());
  c.connectAndLogIn(datatest::kPassword);
  while (proxy.reads() < kReplaced - 1) clock.advance(std::chrono::milliseconds(4000));
  const auto image = c.state.ParamImage;
  const auto memo = c.form.Memo2.lines();
  const std::string outdoor = c.form.Label69.text();

  clock.advance(std::chrono::milliseconds(4000));

  EXPECT_EQ(proxy.reads(), kReplaced);
  // Refused from its header: the console closed with most of it unread (what was
  // taken is what the sockets' buffers held).
  EXPECT_FALSE(proxy.replacedWhole());
  EXPECT_LT(proxy.replacedTaken(), 20u << 20);
  EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ ОТСУТСТВУЕТ");
  EXPECT_TRUE(c.console.Form6->visible());
  EXPECT_FALSE(c.form.Timer1.enabled());
  EXPECT_EQ(c.state.ParamImage, image) << "nothing of the answer reached the readings";
  EXPECT_EQ(c.form.Memo2.lines(), memo);
  EXPECT_EQ(c.form.Label69.text(), outdoor);

  // The operator closes the error window, disconnects, connects and logs in.
  c.console.Form6->Button1.click();
  c.form.Panel1.mouseDown();
  c.connectAndLogIn(datatest::kPassword);
  clock.advance(std::chrono::milliseconds(4000));
  EXPECT_GT(proxy.reads(), kReplaced + 1);
  EXPECT_EQ(c.form.Label4.text(), "  СОЕДИНЕНИЕ С СЕРВЕРОМ УСТАНОВЛЕНО");
  EXPECT_TRUE(c.form.Timer1.enabled());
}

}  // namespace
