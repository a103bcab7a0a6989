#include "HttpClient.h"

#include <sys/socket.h>

namespace servertest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string Answer::result() const { return json().at("result").at(0).get<std::string>(); }

std::string Answer::error() const { return json().at("error").get<std::string>(); }

HttpClient::HttpClient(unsigned short port, const std::string& localAddress) {
  auto& socket = stream_.socket();
  socket.open(tcp::v4());
  // Port 0 lets the system pick a free one; the bind must come before the connect to fix the
  // source address.
  if (!localAddress.empty()) socket.bind({net::ip::make_address(localAddress), 0});
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  socket.set_option(tcp::no_delay(true));
  // A hung server fails the test instead of hanging it.
  const timeval timeout{20, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

Answer HttpClient::request(http::verb verb, const std::string& target, std::string body,
                           const std::string& pragma) {
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, contentType);
  if (!pragma.empty()) req.set(http::field::pragma, pragma);
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = std::move(body);
  req.prepare_payload();
  beast::error_code writeError;
  http::write(stream_, req, writeError);  // a refused request may be cut short; read anyway
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // Bytes read past the end of this answer stay in buffer_ for the next one. Throws when the
  // connection ends before a whole answer.
  http::read(stream_, buffer_, parser);
  const auto& res = parser.get();
  return {res.result_int(), res.body(), std::string(res[http::field::pragma]),
          std::string(res[http::field::set_cookie]), std::string(res[http::field::content_type])};
}

Answer HttpClient::call(const std::string& cls, const std::string& method,
                        const nlohmann::json& params) {
  const std::string body = nlohmann::json{{"_parameters", params}}.dump();
  Answer answer = request(http::verb::post, "/datasnap/rest/" + cls + "/%22" + method + "%22/",
                          body, session.empty() ? "" : "dssession=" + session);
  const auto start = answer.pragma.find("dssession=");
  if (start != std::string::npos) {
    // "dssession=" is 10 characters: in "dssession=12,x" the comma is at 12, so 12 - 0 - 10 = 2
    // characters, "12". Without a comma the count is huge and substr stops at the end.
    session = answer.pragma.substr(start + 10, answer.pragma.find(',', start) - start - 10);
  }
  return answer;
}

Answer HttpClient::auth(const std::string& login, const std::string& password) {
  return call("TClass1", "Auth", {login, password, 0});
}

Answer HttpClient::sendReq(const std::string& requestText, const std::string& body, int kind) {
  return call("TSendRequest", "SendReq", {requestText, body, kind});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  out.push_back(text.substr(start));
  return out;
}

std::string valueAt(const std::string& reply, int position) {
  return lines(reply).at(static_cast<std::size_t>(10 + 4 * position)).substr(25);
}

}  // namespace servertest
