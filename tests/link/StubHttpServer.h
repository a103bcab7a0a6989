#pragma once
// A scripted HTTP server on a free loopback port, for the transport's failure
// modes that a real dispatch server does not produce on demand: a peer that
// closes a kept-alive socket, a peer that never answers, a half answer.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Asio.h"

namespace linktest {

// What the stub does with one request.
struct StubReply {
  enum class Kind {
    Answer,               // answers status/body and keeps the connection
    AnswerThenClose,      // answers, then closes although it announced keep-alive
    CloseUnanswered,      // closes without a byte of answer
    HalfAnswerThenClose,  // sends the head and part of the body, then closes
    HalfAnswerThenReset,  // the same, then resets the connection a moment later
    Silent,               // never answers
    Raw,                  // sends `body` as the whole answer, bytes as they are, then closes
  };
  Kind kind = Kind::Answer;
  unsigned status = 200;
  std::string body = R"({"result":["ok"]})";
  std::string pragma;  // the Pragma header, if not empty
};

// One request as the stub received it.
struct StubRequest {
  std::string method;
  std::string target;
  std::string host;
  std::string contentType;
  std::string accept;
  std::string pragma;
  std::string body;
  int connection = 0;  // 1 for the first accepted connection
};

class StubHttpServer {
 public:
  // script(n) says what to do with the n-th request (from 0, over all connections).
  explicit StubHttpServer(std::function<StubReply(int)> script);
  ~StubHttpServer();

  std::uint16_t port() const { return port_; }
  std::vector<StubRequest> requests() const;
  int connections() const;
  // Blocks until the stub has closed this many connections itself.
  void waitForClosed(int count);

 private:
  class Session;
  void doAccept();

  std::function<StubReply(int)> script_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable closedChanged_;
  std::vector<StubRequest> requests_;
  int connections_ = 0;
  int closed_ = 0;
};

}  // namespace linktest
