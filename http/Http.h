#pragma once
#include "common/Asio.h"

#include <functional>
#include <string>
#include <string_view>

namespace server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// Hands the answer back to the connection; may be called from any thread, at most once
// (a call whose client has gone may be dropped unanswered).
using Reply = std::function<void(Response)>;
// Whether the client of a pending call still waits for its answer; from any thread.
using Waiting = std::function<bool()>;

// What a listener serves. handle may answer at once or later (through reply); an exception
// it throws becomes a 500 answer.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual void handle(Request request, const tcp::endpoint& peer, Reply reply, Waiting waiting) = 0;
  // Whether the request carries the session of a client that has logged in; its connection
  // then keeps its place when the server is full. Asked on the I/O thread before handle.
  virtual bool authorized(const Request& /*request*/) { return false; }
};

// Beast 1.74 has its own string_view; the rest of the code uses std's.
inline std::string_view toStd(beast::string_view text) { return {text.data(), text.size()}; }

// A JSON answer. Version and keep-alive are set by the connection.
Response jsonResponse(http::status status, std::string body);

// A server method's answer {"result":["<text>"]}, status 200; the text as the JSON library
// writes a string.
Response resultResponse(std::string_view text);

// {"error":"<text>"} with the given status.
Response errorResponse(http::status status, const std::string& text);

}  // namespace server
