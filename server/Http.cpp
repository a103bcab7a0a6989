#include "server/Http.h"

#include "server/ShownText.h"

#include <nlohmann/json.hpp>

namespace server {

Response jsonResponse(http::status status, std::string body) {
  Response response{status, 11};
  response.set(http::field::server, "kaldora-dispatchd");
  response.set(http::field::content_type, "application/json; charset=UTF-8");
  response.body() = std::move(body);
  return response;
}

Response errorResponse(http::status status, const std::string& text) {
  // Texts may quote what a client sent: capped, and what is not UTF-8 replaced rather than
  // failing.
  return jsonResponse(status, nlohmann::json{{"error", shownText(text, 512)}}.dump(
                                  -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace server
