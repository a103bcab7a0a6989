#include "simserve/SimRestService.h"

#include "controller/Objects.h"
#include "http/LoopbackGuard.h"
#include "http/ShownText.h"
#include "sim/Reply.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <stdexcept>

namespace server {
namespace {

constexpr std::string_view kPrefix = "/api/clients";

struct Address {
  std::string login;
  int object = 0;
  int instance = 0;
};

int number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("object and instance must be numbers");
  }
  return value;
}

// "LOGIN/OBJECT/INSTANCE" after the prefix's slash.
Address address(std::string_view path) {
  const auto first = path.find('/');
  const auto second = first == std::string_view::npos ? first : path.find('/', first + 1);
  if (second == std::string_view::npos || path.find('/', second + 1) != std::string_view::npos) {
    throw std::invalid_argument("use /api/clients/ENDPOINT/OBJECT/INSTANCE");
  }
  return {percentDecoded(path.substr(0, first)), number(path.substr(first + 1, second - first - 1)),
          number(path.substr(second + 1))};
}

const char* typeOf(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return "boolean";
  if (value.is_string()) return "string";
  return "integer";
}

// The simulator's reply as the REST API gives it: compact, each resource with its kind and
// type as well.
std::string restContent(const std::string& reply) {
  auto answer = nlohmann::ordered_json::parse(reply);
  for (auto& resource : answer["content"]["resources"]) {
    nlohmann::ordered_json full = {{"id", resource["id"]},
                                   {"kind", "singleResource"},
                                   {"value", resource["value"]},
                                   {"type", typeOf(resource["value"])}};
    resource = std::move(full);
  }
  return answer.dump();
}

// A text holding a decimal integer, as the current servers send an integer.
std::optional<long long> decimal(const std::string& text) {
  long long value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A write body in the REST API's shape, each single resource with its type, made into the
// console's, which the simulator checks: integers as numbers, the day type as "true" or "false".
nlohmann::json consoleBody(int object, std::string_view bodyText) {
  auto body = nlohmann::json::parse(bodyText, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object() || !body.contains("resources") || !body["resources"].is_array()) {
    throw std::invalid_argument("Unable to decode the body: an instance with resources expected");
  }
  const auto& info = controller::objectInfo(object);
  nlohmann::json resources = nlohmann::json::array();
  for (const auto& node : body["resources"]) {
    if (!node.is_object() || !node.contains("id") || !node["id"].is_number_integer()) {
      throw std::invalid_argument("Unable to decode the body: a resource without an integer id");
    }
    const auto type = node.find("type");
    const auto value = node.find("value");
    if (type == node.end() || !type->is_string()) {
      throw std::invalid_argument("Unable to decode the body: resource " + node["id"].dump() +
                                  " has no type");
    }
    if (value == node.end()) {
      throw std::invalid_argument("Unable to decode the body: resource " + node["id"].dump() +
                                  " has no value");
    }
    nlohmann::json plain;
    if (*type == "integer" && value->is_number_integer()) {
      plain = *value;
    } else if (*type == "integer" && value->is_string() && decimal(value->get<std::string>())) {
      plain = *decimal(value->get<std::string>());
    } else if (*type == "boolean" && value->is_boolean()) {
      const auto* resource = controller::findResource(info, node["id"].get<int>());
      const bool dayType = resource && resource->write == controller::WriteKind::DayType;
      plain = dayType ? nlohmann::json(value->get<bool>() ? "true" : "false") : *value;
    } else if (*type == "string" && value->is_string()) {
      plain = *value;
    } else {
      throw std::invalid_argument("Unable to decode the body: resource " + node["id"].dump() +
                                  " holds no " + type->get<std::string>() + " value");
    }
    resources.push_back({{"id", node["id"]}, {"value", std::move(plain)}});
  }
  return {{"id", std::string(info.bodyInstance)}, {"resources", std::move(resources)}};
}

}  // namespace

void SimRestService::handle(Request request, const tcp::endpoint& /*peer*/, Reply reply,
                            Waiting /*waiting*/) {
  if (auto response = answer(request)) return reply(std::move(*response));
  // As a device that does not answer: the server gives up on it after its own timeout.
  auto timer = std::make_shared<net::steady_timer>(ioc_, deviceTimeout_);
  timer->async_wait([timer, reply](beast::error_code) {
    reply(errorResponse(http::status::gateway_timeout, "the device did not answer"));
  });
}

std::optional<Response> SimRestService::answer(const Request& request) {
  if (auto refused = refusedOrigin(request)) return std::move(*refused);
  std::string_view target = toStd(request.target());
  target = target.substr(0, target.find('?'));
  if (!target.starts_with(kPrefix)) {
    return errorResponse(http::status::not_found, "use /api/clients/ENDPOINT/OBJECT/INSTANCE");
  }
  target.remove_prefix(kPrefix.size());
  if (target.empty() || target == "/") {
    if (request.method() != http::verb::get) {
      return errorResponse(http::status::method_not_allowed, "use GET /api/clients");
    }
    nlohmann::json endpoints = nlohmann::json::array();
    for (const auto& login : simulator_.logins()) {
      if (simulator_.controller(login).registered()) endpoints.push_back({{"endpoint", login}});
    }
    return jsonResponse(http::status::ok, endpoints.dump());
  }
  Address at;
  try {
    at = address(target.substr(1));
    if (simulator_.knows(at.login)) sim::checkAddress(at.object, at.instance);
  } catch (const std::exception& e) {
    return errorResponse(http::status::bad_request, e.what());
  }
  if (!simulator_.knows(at.login) || !simulator_.controller(at.login).registered()) {
    return errorResponse(http::status::not_found,
                         "no registered client with id " + quotedText(at.login));
  }
  auto& controller = simulator_.controller(at.login);
  std::string text;
  if (request.method() == http::verb::get) {
    text = controller.read(at.object, at.instance, kSession);
    if (text == sim::notFoundReply()) return std::nullopt;
    return jsonResponse(http::status::ok, restContent(text));
  }
  if (request.method() != http::verb::put) {
    return errorResponse(http::status::method_not_allowed, "use GET or PUT");
  }
  try {
    const auto values =
        sim::checkWrite(at.object, at.instance, consoleBody(at.object, request.body()));
    text = controller.write(at.object, at.instance, values, kSession);
  } catch (const std::exception& e) {
    return errorResponse(http::status::bad_request, e.what());
  }
  if (text == sim::notFoundReply()) return std::nullopt;
  return jsonResponse(http::status::ok, text);
}

}  // namespace server
