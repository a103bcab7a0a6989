#pragma once
// What the console makes of one received answer of the dispatch server: the
// session it names and the result text or the error it carries. Apart from
// the socket, so that the parsing can be driven by any bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace serverlink {

// The largest answer body taken: a controller reply is about 1.2 KB, so
// anything near this is not our server, and it must not reach a memo.
inline constexpr std::uint64_t kAnswerBodyLimit = 1024 * 1024;

// The error text of an answer over kAnswerBodyLimit.
std::string answerTooLongText(const std::string& where);

// The parts of an HTTP answer the console reads.
struct HttpAnswer {
  unsigned status = 0;
  std::string reason;
  std::string pragma;
  std::string body;
};

// The session id in "dssession=<id>,dssessionexpires=<ms>", or "".
std::string sessionFrom(std::string_view pragma);

// The result text of an answer; raises LinkError with the server's own text
// where it gives one, else with one naming the server at `where`.
std::string answerResult(const HttpAnswer& answer, const std::string& where);

// One complete HTTP/1.1 answer read from bytes as the transport reads it off
// the socket (same body cap); raises LinkError for bytes that are not one.
HttpAnswer parseHttpAnswer(std::string_view bytes, const std::string& where);

}  // namespace serverlink
