#include "server/Http.h"

#include "server/ShownText.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace server {

Response jsonResponse(http::status status, std::string body) {
  Response response{status, 11};
  response.set(http::field::server, "kaldora-dispatchd");
  response.set(http::field::content_type, "application/json; charset=UTF-8");
  response.body() = std::move(body);
  return response;
}

namespace {

// Appends the text as a JSON string, byte for byte as the JSON library writes it. Replies are
// mostly plain ASCII with line ends and quotes, escaped here in one pass; any other text
// (letters beyond ASCII, control characters, bytes that are not UTF-8) goes through the
// library.
void appendJsonString(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x80) || byte == '\n';
  });
  if (!plain) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '"' && c != '\\' && c != '\n') continue;
    out.append(text, from, i - from);
    out += '\\';
    out += c == '\n' ? 'n' : c;
    from = i + 1;
  }
  out.append(text, from);
  out += '"';
}

}  // namespace

Response resultResponse(std::string_view text) {
  std::string body;
  body.reserve(text.size() + text.size() / 8 + 16);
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
