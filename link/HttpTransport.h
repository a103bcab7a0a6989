#pragma once
// The console's client of the dispatch server's wire protocol: HTTP/1.1 with
// JSON bodies over one kept-alive TCP connection (TLS when the endpoint asks
// for it), blocking calls with deadlines. Every failure is raised as
// LinkError with a text for the operator that names the server and what
// happened.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "link/Transport.h"

namespace serverlink {

class HttpTransport : public Transport {
 public:
  struct Options {
    // Resolving the host name and establishing TCP (and TLS), together.
    std::chrono::milliseconds connectTimeout{5000};
    // One request and its complete answer; the UI thread waits this long at most.
    std::chrono::milliseconds callTimeout{10000};
    // Over TLS: the PEM file of the CA (or the server's self-signed certificate) that the
    // server's certificate must chain to; empty for the system's trust store.
    std::string caFile;
  };

  HttpTransport();
  explicit HttpTransport(Options options);
  ~HttpTransport() override;

  void open(const Endpoint& endpoint) override;
  void close() noexcept override;
  std::string call(const std::string& className, const std::string& methodName,
                   const std::vector<MethodParam>& params) override;

  // The session the server named last, "" before that and after close().
  const std::string& sessionId() const { return session_; }
  // Whether the last TLS handshake resumed the session of an earlier connection.
  bool tlsResumed() const { return tlsResumed_; }

 private:
  struct Io;
  struct Exchange;
  struct Reading;

  void connectSocket();
  void startTls(std::chrono::steady_clock::time_point deadline);
  void dropSocket() noexcept;
  bool socketOpen() const;
  std::string requestText(const std::string& target, const std::string& body) const;
  Exchange exchange(const std::string& target, const std::string& body);
  void exchangePlain(const std::string& request, Reading& reading,
                     std::chrono::steady_clock::time_point deadline);
  void exchangeTls(const std::string& request, Reading& reading,
                   std::chrono::steady_clock::time_point deadline);
  std::string interpret(Exchange& done);
  std::string where() const;

  Options options_;
  Endpoint endpoint_;
  bool open_ = false;
  std::string session_;
  bool tlsResumed_ = false;
  std::unique_ptr<Io> io_;
};

}  // namespace serverlink
