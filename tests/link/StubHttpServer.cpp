/*
 * Runs a small HTTP server on its own thread and misbehaves as the script says. doAccept() makes a
 * Session for each connection; the session reads a request, records it, asks the script for a
 * StubReply and acts on it, then reads again or closes. The io thread and the test thread share
 * the request list and the two counters, which are guarded by `mutex_`.
 */
#include "StubHttpServer.h"

namespace linktest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One accepted connection. Nothing else owns a session: each pending operation holds a shared_ptr
// to it, and it is destroyed when the last handler finishes without starting another.
class StubHttpServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(StubHttpServer& server, tcp::socket socket, int number)
      : server_(server),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        number_(number) {}

  void doRead() {
    // An empty message keeps the last request's fields and body out of the next. `buffer_` is not
    // cleared, as it may already hold the start of that next request.
    request_ = {};
    http::async_read(socket_, buffer_, request_,
                     beast::bind_front_handler(&Session::onRead, shared_from_this()));
  }

 private:
  void onRead(beast::error_code ec, std::size_t) {
    // A close by the client is not counted in `closed_`.
    if (ec) return;  // the client went away
    int index = 0;
    {
      std::lock_guard lock(server_.mutex_);
      index = static_cast<int>(server_.requests_.size());
      server_.requests_.push_back(
          {std::string(request_.method_string()), std::string(request_.target()),
           std::string(request_[http::field::host]),
           std::string(request_[http::field::content_type]),
           std::string(request_[http::field::accept]), std::string(request_[http::field::pragma]),
           request_.body(), number_});
    }
    // Called after the lock is released, so a script may itself call requests() or connections()
    // without deadlock. It runs on the io thread.
    reply_ = server_.script_(index);
    switch (reply_.kind) {
      case StubReply::Kind::Answer:
      case StubReply::Kind::AnswerThenClose:
        response_ = {static_cast<http::status>(reply_.status), 11};
        response_.set(http::field::content_type, "application/json");
        if (!reply_.pragma.empty()) response_.set(http::field::pragma, reply_.pragma);
        // Set for AnswerThenClose as well, so that the client believes the connection is reusable
        // when it is about to close.
        response_.keep_alive(true);
        response_.body() = reply_.body;
        // Sets Content-Length from the body, so it must follow the body's assignment.
        response_.prepare_payload();
        http::async_write(socket_, response_,
                          beast::bind_front_handler(&Session::onWrite, shared_from_this()));
        return;
      case StubReply::Kind::CloseUnanswered:
        closeSocket();
        return;
      case StubReply::Kind::HalfAnswerThenClose:
      case StubReply::Kind::HalfAnswerThenReset:
        // The head promises 100 bytes but only 11 of body follow, which leaves the client waiting
        // for 89 more.
        raw_ = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"result\":[";
        asio::async_write(socket_, asio::buffer(raw_),
                          beast::bind_front_handler(&Session::onHalfWritten, shared_from_this()));
        return;
      case StubReply::Kind::Raw:
        raw_ = reply_.body;
        asio::async_write(
            socket_, asio::buffer(raw_),
            [self = shared_from_this()](beast::error_code, std::size_t) { self->closeSocket(); });
        return;
      case StubReply::Kind::Silent:
        doRead();  // waits for the client to give up
        return;
    }
  }

  void onWrite(beast::error_code ec, std::size_t) {
    if (ec) return;
    if (reply_.kind == StubReply::Kind::AnswerThenClose) {
      closeSocket();
    } else {
      doRead();
    }
  }

  void onHalfWritten(beast::error_code, std::size_t) {
    if (reply_.kind == StubReply::Kind::HalfAnswerThenClose) {
      closeSocket();
      return;
    }
    // Give the client time to take in the half answer; the reset then
    // arrives after bytes of the answer were read.
    timer_.expires_after(std::chrono::milliseconds(100));
    timer_.async_wait([self = shared_from_this()](beast::error_code) {
      beast::error_code ignored;
      // Linger with a zero timeout makes close() send a reset instead of an orderly end.
      self->socket_.set_option(asio::socket_base::linger(true, 0), ignored);
      self->closeSocket();
    });
  }

  void closeSocket() {
    beast::error_code ignored;
    // A shutdown would send the orderly end first and spoil the reset.
    if (reply_.kind != StubReply::Kind::HalfAnswerThenReset) {
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
    }
    socket_.close(ignored);
    {
      std::lock_guard lock(server_.mutex_);
      ++server_.closed_;
    }
    server_.closedChanged_.notify_all();
  }

  StubHttpServer& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  int number_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  // The replies are members because an asynchronous write only refers to its data, which must live
  // until the handler runs.
  http::response<http::string_body> response_;
  StubReply reply_;
  std::string raw_;
};

StubHttpServer::StubHttpServer(std::function<StubReply(int)> script)
    : script_(std::move(script)),
      acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  // Binding to port 0 lets the system pick a free port, known only now. The accept must be queued
  // before the thread starts, or run() would find no work and return at once.
  port_ = acceptor_.local_endpoint().port();
  doAccept();
  thread_ = std::thread([this] { context_.run(); });
}

StubHttpServer::~StubHttpServer() {
  context_.stop();
  // The thread uses the members, so it must end before they are destroyed.
  thread_.join();
}

std::vector<StubRequest> StubHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int StubHttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void StubHttpServer::waitForClosed(int count) {
  std::unique_lock lock(mutex_);
  // `closed_` only grows, so closes made before this call count too. There is no timeout: the
  // script must really close that many.
  closedChanged_.wait(lock, [&] { return closed_ >= count; });
}

void StubHttpServer::doAccept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    int number = 0;
    {
      std::lock_guard lock(mutex_);
      number = ++connections_;
    }
    std::make_shared<Session>(*this, std::move(socket), number)->doRead();
    doAccept();
  });
}

}  // namespace linktest
