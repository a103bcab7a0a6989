// The PROXY protocol header a balancer puts before a connection's first request, and the list
// of balancers whose headers are believed.
#include "http/ProxyProtocol.h"
#include "http/TrustedProxies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using server::ProxyHeader;
using State = ProxyHeader::State;
namespace ip = boost::asio::ip;

const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A header as HAProxy's send-proxy-v2 writes it: signature, version and command, family and
// transport, length, addresses, then extra (TLVs).
std::string header(int versionCommand, int familyTransport, const std::string& addresses,
                   const std::string& extra = {}) {
  const std::size_t length = addresses.size() + extra.size();
  return kSignature + bytes({versionCommand, familyTransport}) +
         bytes({static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)}) + addresses +
         extra;
}

// 192.0.2.7:40000 -> 10.0.0.1:7575
const std::string kV4Addresses = bytes({192, 0, 2, 7, 10, 0, 0, 1, 0x9C, 0x40, 0x1D, 0x97});

std::string v6Addresses(std::initializer_list<int> source) {
  std::string out = bytes(source);
  out += std::string(15, '\0') + bytes({1});  // ::1
  out += bytes({0x9C, 0x41, 0x1D, 0x97});
  return out;
}

TEST(ProxyProtocol, ReadsWhatABalancerSends) {
  const std::string request = "POST /datasnap/rest/TClass1/%22Auth%22/ HTTP/1.1\r\n";
  const std::string tlv = bytes({0x03, 0x00, 0x04, 1, 2, 3, 4});  // a CRC32c TLV, skipped
  struct Row {
    const char* what;
    std::string data;
    State state;
    std::size_t length;
    std::string source;  // "" for none
  };
  const std::vector<Row> rows = {
      {"IPv4 client", header(0x21, 0x11, kV4Addresses) + request, State::Done, 28,
       "192.0.2.7:40000"},
      {"IPv4 client with a TLV", header(0x21, 0x11, kV4Addresses, tlv), State::Done, 35,
       "192.0.2.7:40000"},
      {"IPv6 client",
       header(0x21, 0x21,
              v6Addresses({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9})),
       State::Done, 52, "[2001:db8::9]:40001"},
      {"IPv4 client through IPv6",
       header(0x21, 0x21, v6Addresses({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 198, 51, 100, 4})),
       State::Done, 52, "198.51.100.4:40001"},
      {"the balancer's health check (LOCAL)", header(0x20, 0x00, ""), State::Done, 16, ""},
      {"unknown family (UNSPEC)", header(0x21, 0x00, ""), State::Done, 16, ""},
      {"a plain request", request, State::Absent, 0, ""},
      {"TLS", bytes({0x16, 0x03, 0x01, 0x02, 0x00}), State::Absent, 0, ""},
      {"nothing yet", "", State::NeedMore, 0, ""},
      {"half a signature", kSignature.substr(0, 5), State::NeedMore, 0, ""},
      {"addresses not all there", header(0x21, 0x11, kV4Addresses).substr(0, 20), State::NeedMore,
       0, ""},
      {"version 1 text", "PROXY TCP4 192.0.2.7 10.0.0.1 40000 7575\r\n", State::Invalid, 0, ""},
      {"version 1, first bytes", "PROX", State::NeedMore, 0, ""},
      {"version 3", header(0x31, 0x11, kV4Addresses), State::Invalid, 0, ""},
      {"unknown command", header(0x22, 0x11, kV4Addresses), State::Invalid, 0, ""},
      {"datagram client", header(0x21, 0x12, kV4Addresses), State::Invalid, 0, ""},
      {"IPv4 addresses cut short", header(0x21, 0x11, kV4Addresses.substr(0, 8)), State::Invalid, 0,
       ""},
      {"longer than any balancer sends", header(0x21, 0x11, kV4Addresses, std::string(600, 'x')),
       State::Invalid, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const ProxyHeader got = server::readProxyHeader(row.data);
    EXPECT_EQ(got.state, row.state);
    if (row.state != State::Done) continue;
    EXPECT_EQ(got.length, row.length);
    if (row.source.empty()) {
      EXPECT_FALSE(got.source);
    } else {
      ASSERT_TRUE(got.source);
      std::ostringstream shown;
      shown << *got.source;
      EXPECT_EQ(shown.str(), row.source);
    }
  }
}

TEST(TrustedProxies, BelievesOnlyTheConfiguredBalancers) {
  server::TrustedProxies proxies;
  EXPECT_TRUE(proxies.empty());
  proxies.add("10.1.2.0/24");
  proxies.add("192.0.2.10");
  proxies.add("2001:db8:1::/48");
  struct Row {
    const char* address;
    bool trusted;
  };
  const Row rows[] = {
      {"10.1.2.1", true},         {"10.1.2.255", true},     {"10.1.3.1", false},
      {"192.0.2.10", true},       {"192.0.2.11", false},    {"::ffff:10.1.2.9", true},
      {"2001:db8:1:ff::1", true}, {"2001:db8:2::1", false}, {"127.0.0.1", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(proxies.contains(ip::make_address(row.address)), row.trusted) << row.address;
  }
  EXPECT_EQ(proxies.shown(),
            (std::vector<std::string>{"10.1.2.0/24", "192.0.2.10/32", "2001:db8:1::/48"}));

  for (const char* wrong : {"", "balancer", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x",
                            "2001:db8::/129", "10.0.0.0/-1"}) {
    EXPECT_THROW(proxies.add(wrong), std::invalid_argument) << wrong;
  }
}

}  // namespace
