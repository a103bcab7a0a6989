#pragma once
#include "common/Asio.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The body of an answer too large to hold, handed to the connection a piece at a time. The
// connection asks for the next piece once the last one is written, and never again once the
// client has gone; the source answers each ask once, from any thread: with a piece, with ""
// at the end, or with nullopt when it failed, which cuts the answer off so that the client
// sees it incomplete.
using BodyPiece = std::function<void(std::optional<std::string>)>;
using BodySource = std::function<void(BodyPiece)>;

class Reply;
// A callable that takes a whole answer (and is not itself a Reply).
template <class F>
concept WholeAnswerTaker =
    std::is_invocable_v<F&, Response> && !std::is_same_v<std::decay_t<F>, Reply>;

// Hands the answer back to the connection; may be called from any thread, at most once
// (a call whose client has gone may be dropped unanswered).
class Reply {
 public:
  using Whole = std::function<void(Response)>;
  using Streamed = std::function<void(Response, BodySource)>;

  Reply() = default;
  // A reply that takes whole answers only.
  template <WholeAnswerTaker F>
  Reply(F whole) : whole_(std::move(whole)) {}
  Reply(Whole whole, Streamed streamed)
      : whole_(std::move(whole)), streamed_(std::move(streamed)) {}

  void operator()(Response response) const { whole_(std::move(response)); }
  // Answers with head's status and fields, and the body from source (chunked; to an HTTP/1.0
  // client, until the connection closes). Throws std::logic_error where it cannot stream.
  void stream(Response head, BodySource source) const;

 private:
  Whole whole_;
  Streamed streamed_;
};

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
// A plain UTF-8 text answer, as the server gives its own refusals and health.
Response textResponse(http::status status, std::string text);

// A server method's answer {"result":["<text>"]}, status 200; the text as the JSON library
// writes a string.
Response resultResponse(std::string_view text);

// {"error":"<text>"} with the given status.
Response errorResponse(http::status status, const std::string& text);

}  // namespace server
