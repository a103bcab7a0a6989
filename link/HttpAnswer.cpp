#include "link/HttpAnswer.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "common/Asio.h"
#include "link/LinkError.h"

namespace serverlink {

namespace http = boost::beast::http;

namespace {

// The text member `name` of a JSON object body, if there is one.
std::optional<std::string> textMember(const std::string& body, const char* name) {
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find(name);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string answerTooLongText(const std::string& where) {
  return "Сервер " + where + " прислал слишком длинный ответ (более " +
         std::to_string(kAnswerBodyLimit / 1024) + " КБ)";
}

std::string sessionFrom(std::string_view pragma) {
  constexpr std::string_view key = "dssession=";
  const std::size_t at = pragma.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view rest = pragma.substr(at + key.size());
  rest = rest.substr(0, rest.find(','));
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return std::string(rest);
}

std::string answerResult(const HttpAnswer& answer, const std::string& where) {
  switch (static_cast<http::status>(answer.status)) {
    case http::status::ok: {
      const nlohmann::json json = nlohmann::json::parse(answer.body, nullptr, false);
      if (json.is_object()) {
        const auto it = json.find("result");
        if (it != json.end() && it->is_array() && !it->empty() && it->front().is_string()) {
          return it->front().get<std::string>();
        }
      }
      throw LinkError("Сервер " + where + " прислал ответ без результата (no result text)");
    }
    case http::status::internal_server_error:
      if (auto text = textMember(answer.body, "error")) throw LinkError(*text);
      throw LinkError("Ошибка на сервере " + where + " (HTTP 500)");
    case http::status::forbidden:
      if (auto text = textMember(answer.body, "SessionExpired")) throw LinkError(*text);
      throw LinkError("Сеанс на сервере " + where + " истёк (HTTP 403)");
    default:
      throw LinkError("Сервер " + where + " ответил HTTP " + std::to_string(answer.status) + " " +
                      answer.reason);
  }
}

HttpAnswer parseHttpAnswer(std::string_view bytes, const std::string& where) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(kAnswerBodyLimit);
  // Not eager: put() stops after the header, so that a declared length over the cap is
  // refused before the body reader reserves room for it.
  boost::beast::error_code error;
  std::size_t used = 0;
  while (!error && !parser.is_done() && used < bytes.size()) {
    used += parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), error);
    if (!error && parser.is_header_done() && parser.content_length() &&
        *parser.content_length() > kAnswerBodyLimit) {
      error = http::error::body_limit;
    }
  }
  // The bytes end as the connection would: an answer without a length of
  // its own ends here, any other is cut short.
  if (error == http::error::need_more) error = {};
  if (!error && !parser.is_done()) parser.put_eof(error);
  if (error == http::error::body_limit) throw LinkError(answerTooLongText(where));
  if (error || !parser.is_done()) {
    throw LinkError("Сервер " + where + " ответил не по протоколу HTTP (" +
                    (error ? error.message() : std::string("partial message")) + ")");
  }
  auto response = parser.release();
  const auto pragma = response[http::field::pragma];
  return {response.result_int(), std::string(response.reason()),
          std::string(pragma.data(), pragma.size()), std::move(response.body())};
}

}  // namespace serverlink
