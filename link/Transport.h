#pragma once
// The seam between the command layer and the network: one blocking call of a
// named server method with positional inputs. The HTTP transport is the real
// one; logic tests may put a fake behind a connection instead.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace serverlink {

// A positional input of a server method: a text or the 32-bit kind.
using MethodParam = std::variant<std::string, std::int32_t>;

// Where the dispatch server is, taken from the connection parameters.
struct Endpoint {
  std::string host;
  std::uint16_t port = 7575;
  std::string context = "datasnap/";
  // TLS with the server's certificate verified, instead of plain HTTP.
  bool tls = false;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Establishes the link; raises LinkError when the server cannot be reached.
  virtual void open(const Endpoint& endpoint) = 0;
  // Drops the link and any server session; never raises.
  virtual void close() noexcept = 0;
  // Calls className.methodName with params and returns its text result;
  // raises LinkError on any network or server failure.
  virtual std::string call(const std::string& className, const std::string& methodName,
                           const std::vector<MethodParam>& params) = 0;
};

}  // namespace serverlink
