/*
 * Serves the simulated controllers under the REST paths of an LwM2M server: a list of registered
 * logins, and GET and PUT of one object instance. answer() does all routing and checking and
 * returns either a finished response or a time to wait; handle() sends the first at once and turns
 * the second into a 504 when the timer fires. Reads are reshaped by restContent(); writes go
 * through deviceBody() and then sim::checkWrite() before they reach the controller. What the
 * server itself rejects gets a 4xx status, while a refusal by the device is a 200 whose body names
 * the failure.
 */
#include "simserve/SimRestService.h"

#include "controller/Objects.h"
#include "http/LoopbackGuard.h"
#include "http/ShownText.h"
#include "lwm2m/ObjectModel.h"
#include "sim/Reply.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <stdexcept>

namespace server {
namespace {

constexpr std::string_view kPrefix = "/api/clients";

using Json = nlohmann::ordered_json;

struct Address {
  std::string login;
  int object = 0;
  int instance = 0;
};

// The whole text must be one number. from_chars stops at the first character it cannot use, so
// "12x" parses as 12 and is refused only by the end check; a value too large for int is refused
// through ec.
int number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("object and instance must be numbers");
  }
  return value;
}

// "LOGIN/OBJECT/INSTANCE" after the prefix's slash.
Address address(std::string_view path) {
  // Exactly two slashes are required: second stays npos when there is no first slash, and a third
  // one is refused.
  const auto first = path.find('/');
  const auto second = first == std::string_view::npos ? first : path.find('/', first + 1);
  if (second == std::string_view::npos || path.find('/', second + 1) != std::string_view::npos) {
    throw std::invalid_argument("use /api/clients/ENDPOINT/OBJECT/INSTANCE");
  }
  // The path is split before the login is decoded, so an escaped slash (%2F) in a login does not
  // count as a separator.
  return {percentDecoded(path.substr(0, first)), number(path.substr(first + 1, second - first - 1)),
          number(path.substr(second + 1))};
}

// The query's parameters, decoded; the last of a name given twice.
std::map<std::string, std::string> queryOf(std::string_view target) {
  std::map<std::string, std::string> query;
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    // A name without "=" gets an empty value: "a=1&b" gives a the value "1" and b an empty text.
    query[percentDecoded(pair.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : percentDecoded(pair.substr(eq + 1));
    // Needed to end the loop: after the last pair amp is npos, amp + 1 wraps to 0, and
    // remove_prefix(0) would leave the same pair to be read forever.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return query;
}

// The content formats a current server names (ContentFormat's names), any case.
bool knownFormat(std::string name) {
  // toupper is undefined for negative values, which a plain char may hold, hence the unsigned char
  // parameter.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static constexpr std::array<std::string_view, 10> kNames = {
      "TLV",        "JSON",       "TEXT", "OPAQUE",  "CBOR",
      "SENML_JSON", "SENML_CBOR", "LINK", "OMA_TLV", "OMA_JSON"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// The device's answer to a write, as the server relays it: HTTP 200 with the device's code.
Response deviceAnswer(const char* status, const std::string& error = {}) {
  // An empty error text means success, so a caller reporting a failure has to pass a text that is
  // not empty.
  const bool success = error.empty();
  Json answer = {{"status", status}, {"valid", true}, {"success", success}, {"failure", !success}};
  if (!success) answer["errormessage"] = error;
  return jsonResponse(http::status::ok, answer.dump());
}

// The simulator's reply as the REST API gives it: compact, the instance and each resource
// with its kind, each resource typed by the catalogue, integers as texts.
std::string restContent(int object, const std::string& reply) {
  // The object must already have passed checkAddress(), as it has in answer().
  const auto& info = controller::objectInfo(object);
  auto answer = Json::parse(reply);
  auto& content = answer["content"];
  Json resources = Json::array();
  for (const auto& resource : content["resources"]) {
    const int id = resource["id"].get<int>();
    const auto* known = controller::findResource(info, id);
    // A resource the catalogue does not list is still passed on, typed as a quoted text.
    const auto kind = known ? known->kind : controller::ValueKind::QuotedText;
    Json value = resource["value"];
    // The number 75 goes out as the text "75"; its real type is then told only by the type field.
    if (value.is_number_integer()) value = std::to_string(value.get<long long>());
    resources.push_back({{"id", id},
                         {"kind", "singleResource"},
                         {"value", std::move(value)},
                         {"type", lwm2m::restType(kind)}});
  }
  // content refers into answer, so the new object, which takes its id from there, is built in full
  // before it replaces the old one.
  answer["content"] = Json{{"kind", "instance"}, {"id", content["id"]}, {"resources", resources}};
  return answer.dump();
}

// A text holding a decimal integer, as the current servers send an integer.
std::optional<long long> decimal(const std::string& text) {
  long long value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  // Refuses an empty text, an overflow and anything left over after the digits: "75" gives 75,
  // "75x" gives nothing.
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// What the server itself cannot decode: answered 400 with the text, nothing reaches the device.
struct Undecodable : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
// What the device refuses: answered 200 with BAD_REQUEST.
struct DeviceRefusal : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// One single resource of a write body, decoded by the server: its id and value by its type.
std::pair<int, Json> decodedResource(const nlohmann::json& node) {
  // contains() comes before the lookup because operator[] on a const json object is undefined for
  // a missing key.
  if (!node.is_object() || !node.contains("id") || !node["id"].is_number_integer()) {
    throw Undecodable("Invalid request: a resource without an integer id");
  }
  const std::string id = node["id"].dump();
  // The kind may be left out; only a different one is refused.
  if (const auto kind = node.find("kind"); kind != node.end() && *kind != "singleResource") {
    throw Undecodable("Invalid request: resource " + id + " is not a single resource");
  }
  const auto type = node.find("type");
  const auto value = node.find("value");
  if (type == node.end() || !type->is_string()) {
    throw Undecodable("Invalid request: unable to parse resource " + id + ": no type");
  }
  if (value == node.end()) {
    throw Undecodable("Invalid request: unable to parse resource " + id + ": no value");
  }
  const auto& name = type->get_ref<const std::string&>();
  // Only the type the request itself names is compared with the value here. Whether that type
  // suits the resource is for deviceBody() to decide, because a mismatch there is the device's
  // refusal and not a decoding error.
  if ((name == "integer" || name == "unsigned_integer") && value->is_number_integer()) {
    return {node["id"].get<int>(), Json(value->get<long long>())};
  }
  if ((name == "integer" || name == "unsigned_integer") && value->is_string()) {
    // Type "integer" with the value "75" gives the number 75. A text that is not a decimal integer
    // falls through to the throw at the end.
    if (const auto n = decimal(value->get<std::string>())) return {node["id"].get<int>(), Json(*n)};
  }
  if (name == "boolean" && value->is_boolean()) {
    return {node["id"].get<int>(), Json(value->get<bool>())};
  }
  if (name == "string" && value->is_string()) {
    return {node["id"].get<int>(), Json(value->get<std::string>())};
  }
  throw Undecodable("Invalid request: unable to parse resource " + id + ": not a " + name +
                    " value");
}

// The write as the device takes it: the console's body, which the simulator checks (integers
// as numbers, the day type as "true" or "false"). A value of another type than the resource's,
// or a Write-Replace that leaves out a writable resource, the device refuses.
nlohmann::json deviceBody(int object, std::string_view bodyText, bool replace) {
  const auto body = nlohmann::json::parse(bodyText, nullptr, /*allow_exceptions=*/false);
  // Text that is not JSON parses to a discarded value, which is not an object, so this test covers
  // it too.
  if (!body.is_object() || !body.contains("resources") || !body["resources"].is_array()) {
    throw Undecodable("Invalid request: an instance with resources expected");
  }
  if (const auto kind = body.find("kind"); kind != body.end() && *kind != "instance") {
    throw Undecodable("Invalid request: an instance expected");
  }
  const auto& info = controller::objectInfo(object);
  nlohmann::json resources = nlohmann::json::array();
  std::vector<int> ids;
  for (const auto& node : body["resources"]) {
    // Each resource is decoded and then checked before the next one is looked at, so with several
    // faults the first in body order decides between a 400 and a device refusal.
    auto [id, value] = decodedResource(node);
    const auto* resource = controller::findResource(info, id);
    if (!resource) throw DeviceRefusal("no resource " + std::to_string(id));
    const auto type = lwm2m::restType(resource->kind);
    const bool fits = (type == "integer" && value.is_number_integer()) ||
                      (type == "boolean" && value.is_boolean()) ||
                      (type == "string" && value.is_string());
    if (!fits)
      throw DeviceRefusal("resource " + std::to_string(id) + " is of type " + std::string(type));
    if (resource->write == controller::WriteKind::DayType)
      value = value.get<bool>() ? "true" : "false";
    ids.push_back(id);
    resources.push_back({{"id", id}, {"value", std::move(value)}});
  }
  // A replace must name each resource that is not read-only; a partial update (replace=false) may
  // leave some out.
  if (replace) {
    for (const auto& resource : info.resources) {
      if (resource.write != controller::WriteKind::ReadOnly &&
          std::find(ids.begin(), ids.end(), resource.id) == ids.end()) {
        throw DeviceRefusal("Write-Replace without mandatory resource " +
                            std::to_string(resource.id));
      }
    }
  }
  // The id comes from the catalogue; the one in the request's body is not consulted.
  return {{"id", std::string(info.bodyInstance)}, {"resources", std::move(resources)}};
}

}  // namespace

void SimRestService::handle(Request request, const tcp::endpoint& /*peer*/, Reply reply,
                            Waiting /*waiting*/) {
  auto outcome = answer(request);
  if (outcome.response) return reply(std::move(*outcome.response));
  // As a device that does not answer: the server gives up on it after its own timeout.
  auto timer = std::make_shared<net::steady_timer>(ioc_, outcome.wait);
  // The handler holds the shared pointer, which keeps the timer alive until it fires. The error
  // code is ignored, so a cancelled wait also sends the reply.
  timer->async_wait([timer, reply](beast::error_code) {
    reply(textResponse(http::status::gateway_timeout, "Request timeout"));
  });
}

// Checks run from the outside in: origin, path, query, login, method, instance, and only then the
// read or write. An outcome without a response means the device stays silent, and wait tells how
// long the caller is kept waiting.
SimRestService::Outcome SimRestService::answer(const Request& request) {
  if (auto refused = refusedOrigin(request)) return {std::move(*refused)};
  const std::string_view full = toStd(request.target());
  std::string_view target = full.substr(0, full.find('?'));
  if (!target.starts_with(kPrefix)) {
    return {textResponse(http::status::not_found, "use /api/clients/ENDPOINT/OBJECT/INSTANCE")};
  }
  target.remove_prefix(kPrefix.size());
  if (target.empty() || target == "/") {
    if (request.method() != http::verb::get) {
      return {textResponse(http::status::method_not_allowed, "use GET /api/clients")};
    }
    nlohmann::json endpoints = nlohmann::json::array();
    for (const auto& login : simulator_.logins()) {
      // Only registration counts for the list; a controller that is registered but does not answer
      // is still listed.
      if (simulator_.controller(login).registered()) endpoints.push_back({{"endpoint", login}});
    }
    return {jsonResponse(http::status::ok, endpoints.dump())};
  }
  Address at;
  // The query's timeout can shorten this wait but not lengthen it: with a device timeout of 5 s,
  // timeout=2 waits 2 s and timeout=60 still waits 5 s.
  std::chrono::milliseconds wait = deviceTimeout_;
  bool replace = true;
  try {
    at = address(target.substr(1));
    const auto query = queryOf(full);
    if (const auto it = query.find("timeout"); it != query.end()) {
      const auto seconds = decimal(it->second);
      if (!seconds || *seconds < 1)
        throw std::invalid_argument("timeout must be a number of seconds");
      wait = std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(*seconds));
    }
    // The format is only checked for a known name; the reply is the same JSON whichever is asked
    // for.
    if (const auto it = query.find("format"); it != query.end() && !knownFormat(it->second)) {
      throw std::invalid_argument("unknown content format " + it->second);
    }
    if (const auto it = query.find("replace"); it != query.end()) {
      if (it->second != "true" && it->second != "false") {
        throw std::invalid_argument("replace must be true or false");
      }
      replace = it->second == "true";
    }
  } catch (const std::exception& e) {
    return {textResponse(http::status::bad_request, e.what())};
  }
  // An unknown login and an unregistered one get the same answer. knows() goes first because
  // controller() throws for an unknown login.
  if (!simulator_.knows(at.login) || !simulator_.controller(at.login).registered()) {
    return {textResponse(http::status::bad_request,
                         "no registered client with id '" + shownText(at.login, 64) + "'")};
  }
  if (request.method() != http::verb::get && request.method() != http::verb::put) {
    return {textResponse(http::status::method_not_allowed, "use GET or PUT")};
  }
  try {
    controller::checkAddress(at.object, at.instance);
  } catch (const std::exception& e) {
    // The device has no such instance.
    if (request.method() == http::verb::get) {
      return {
          jsonResponse(http::status::ok,
                       R"({"status":"NOT_FOUND","valid":true,"success":false,"failure":true})")};
    }
    return {deviceAnswer("NOT_FOUND", e.what())};
  }
  auto& controller = simulator_.controller(at.login);
  if (request.method() == http::verb::get) {
    const std::string text = controller.read(at.object, at.instance, kSession);
    // Silence is recognised by comparing the whole text with notFoundReply(), so a change to that
    // text must reach both sides of the comparison.
    if (text == sim::notFoundReply()) return {std::nullopt, wait};
    return {jsonResponse(http::status::ok, restContent(at.object, text))};
  }
  nlohmann::json body;
  try {
    // DeviceRefusal is caught ahead of std::exception, its base; in the other order each refusal
    // would turn into a 400.
    body = deviceBody(at.object, request.body(), replace);
  } catch (const DeviceRefusal& e) {
    // A device that does not answer cannot refuse either, so the caller waits for the timeout. A
    // body the server cannot decode gets its 400 at once, reachable or not.
    if (!controller.reachable()) return {std::nullopt, wait};
    return {deviceAnswer("BAD_REQUEST", e.what())};
  } catch (const std::exception& e) {
    return {textResponse(http::status::bad_request, e.what())};
  }
  std::string text;
  try {
    // checkWrite() runs while the arguments are evaluated, so when it throws, write() is not
    // called and nothing is stored.
    text = controller.write(at.object, at.instance, sim::checkWrite(at.object, at.instance, body),
                            kSession);
  } catch (const std::exception& e) {
    if (!controller.reachable()) return {std::nullopt, wait};
    return {deviceAnswer("BAD_REQUEST", e.what())};
  }
  if (text == sim::notFoundReply()) return {std::nullopt, wait};
  // The controller's own reply text is dropped; the caller gets only the status and the success
  // flags.
  return {deviceAnswer("CHANGED")};
}

}  // namespace server
