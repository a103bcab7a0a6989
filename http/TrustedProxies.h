#pragma once
// The balancers whose PROXY headers are believed: `--trusted-proxy ADDR/PREFIX`, repeatable.
// From any other address a PROXY header is refused, so nobody can claim another's address.
#include "common/Asio.h"

#include <string>
#include <string_view>
#include <vector>

namespace server {

class TrustedProxies {
 public:
  // Adds "ADDR/PREFIX" or a bare address (the whole address); throws std::invalid_argument
  // with a clear text for anything else.
  void add(std::string_view text);
  bool empty() const { return v4_.empty() && v6_.empty(); }
  bool contains(const boost::asio::ip::address& address) const;
  std::vector<std::string> shown() const;

 private:
  std::vector<boost::asio::ip::network_v4> v4_;
  std::vector<boost::asio::ip::network_v6> v6_;
};

}  // namespace server
