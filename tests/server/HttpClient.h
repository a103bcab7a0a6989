#pragma once
#include "common/Asio.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace servertest {

struct Answer {
  unsigned status = 0;
  std::string body;
  std::string pragma;
  std::string setCookie;
  std::string contentType;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
  // The text of {"result":["<text>"]}.
  std::string result() const;
  // The text of {"error":"<text>"}.
  std::string error() const;
};

// One keep-alive connection to 127.0.0.1:port, optionally from another loopback address,
// which the server sees as another peer. Like the console, it keeps the session the server
// names and sends it on later calls.
class HttpClient {
 public:
  explicit HttpClient(unsigned short port, const std::string& localAddress = "");

  Answer request(boost::beast::http::verb verb, const std::string& target, std::string body,
                 const std::string& pragma = "");

  // POST /datasnap/rest/<cls>/%22<method>%22/ with {"_parameters": params}.
  Answer call(const std::string& cls, const std::string& method, const nlohmann::json& params);

  Answer auth(const std::string& login, const std::string& password);
  Answer sendReq(const std::string& requestText, const std::string& body, int kind);
  Answer read(const std::string& requestText) { return sendReq(requestText, "", 0); }

  std::string session;
  std::string contentType = "text/plain;charset=UTF-8";
  // Sent with every request (a browser's cookie, a CSRF token).
  std::map<std::string, std::string> headers;

 private:
  boost::asio::io_context ioc_;
  boost::beast::tcp_stream stream_{ioc_};
  boost::beast::flat_buffer buffer_;
};

// Lines of a reply as the console splits it (LF line ends, no final newline).
std::vector<std::string> lines(const std::string& text);

// The value text at position k of a reply: line 10 + 4k without its 25-character prefix.
std::string valueAt(const std::string& reply, int position);

}  // namespace servertest
