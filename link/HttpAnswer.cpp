#include "link/HttpAnswer.h"

#include <optional>
#include <string_view>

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

// The server's own shape, {"result":["<text>"]} in ASCII with the short escapes, read
// directly: a poll's answer is a kilobyte of them. Anything else (other members, \u escapes,
// letters beyond ASCII, which the JSON parser also checks for valid UTF-8) is left to the
// parser.
std::optional<std::string> plainResult(std::string_view body) {
  constexpr std::string_view head = R"({"result":[")";
  constexpr std::string_view tail = R"("]})";
  if (body.size() < head.size() + tail.size() || !body.starts_with(head) || !body.ends_with(tail)) {
    return std::nullopt;
  }
  const std::string_view quoted = body.substr(head.size(), body.size() - head.size() - tail.size());
  std::string text;
  text.reserve(quoted.size());
  std::size_t i = 0;
  while (i < quoted.size()) {
    std::size_t j = i;
    while (j < quoted.size()) {
      const auto c = static_cast<unsigned char>(quoted[j]);
      if (c == '\\' || c == '"' || c < 0x20 || c >= 0x80) break;
      ++j;
    }
    text.append(quoted, i, j - i);
    if (j == quoted.size()) break;
    if (quoted[j] != '\\' || j + 1 == quoted.size()) return std::nullopt;
    switch (quoted[j + 1]) {
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case '"':
      case '\\':
      case '/':
        text += quoted[j + 1];
        break;
      default:
        return std::nullopt;
    }
    i = j + 2;
  }
  return text;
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
      if (auto text = plainResult(answer.body)) return std::move(*text);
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
      if (auto text = textMember(answer.body, "error")) throw ServerRefusal(*text);
      throw LinkError("Ошибка на сервере " + where + " (HTTP 500)");
    case http::status::forbidden:
      if (auto text = textMember(answer.body, "SessionExpired")) throw ServerRefusal(*text);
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
