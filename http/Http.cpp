#include "http/Http.h"

#include "http/ShownText.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace server {

void Reply::stream(Response head, BodySource source) const {
  if (!streamed_) throw std::logic_error("this connection cannot stream an answer");
  streamed_(std::move(head), std::move(source));
}

Response jsonResponse(http::status status, std::string body) {
  Response response{status, 11};
  response.set(http::field::server, "kaldora-dispatchd");
  response.set(http::field::content_type, "application/json; charset=UTF-8");
  response.body() = std::move(body);
  return response;
}

Response textResponse(http::status status, std::string text) {
  Response response{status, 11};
  response.set(http::field::server, "kaldora-dispatchd");
  response.set(http::field::content_type, "text/plain; charset=UTF-8");
  response.body() = std::move(text);
  return response;
}

namespace {

// Per byte: what a JSON string holds for it (one or two bytes) and whether only the library
// writes it right (control characters, letters beyond ASCII, bytes that are not UTF-8).
struct Escapes {
  std::array<char, 256> first{}, second{};
  std::array<std::uint8_t, 256> length{}, foreign{};
  constexpr Escapes() {
    for (int i = 0; i < 256; ++i) {
      first[i] = second[i] = static_cast<char>(i);
      length[i] = 1;
      foreign[i] = (i < 0x20 && i != '\n') || i >= 0x80;
    }
    for (const auto& [c, escaped] : {std::pair{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}}) {
      const auto i = static_cast<unsigned char>(c);
      first[i] = '\\';
      second[i] = escaped;
      length[i] = 2;
    }
  }
};
constexpr Escapes kEscapes;

// Appends the text as a JSON string, byte for byte as the JSON library writes it. Replies are
// plain ASCII with line ends and quotes: escaped here without a branch per byte (both
// possible bytes are written, the end moves on by one or two); any other text goes through
// the library.
void appendJsonString(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + 2 * text.size() + 2);
  char* to = out.data() + start;
  *to++ = '"';
  unsigned foreign = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    to[0] = kEscapes.first[byte];
    to[1] = kEscapes.second[byte];
    to += kEscapes.length[byte];
    foreign |= kEscapes.foreign[byte];
  }
  *to++ = '"';
  out.resize(static_cast<std::size_t>(to - out.data()));
  if (foreign != 0) {
    out.resize(start);
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

Response resultResponse(std::string_view text) {
  std::string body;
  body.reserve(2 * text.size() + 16);
  body += R"({"result":[)";
  appendJsonString(body, text);
  body += "]}";
  return jsonResponse(http::status::ok, std::move(body));
}

Response errorResponse(http::status status, const std::string& text) {
  // Texts may quote what a client sent: capped, and what is not UTF-8 replaced rather than
  // failing.
  return jsonResponse(status, nlohmann::json{{"error", shownText(text, 512)}}.dump(
                                  -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace server
