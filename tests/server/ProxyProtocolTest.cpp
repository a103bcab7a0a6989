// The PROXY protocol header a balancer puts before a connection's first request, the list of
// balancers whose headers are believed, and a real server behind such a balancer.
#include "HttpClient.h"
#include "TestServer.h"

#include "http/ProxyProtocol.h"
#include "http/TlsCertificate.h"
#include "http/TrustedProxies.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <boost/beast/ssl.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using server::ProxyHeader;
using State = ProxyHeader::State;
namespace ip = boost::asio::ip;
using tcp = ip::tcp;

// The length is given because the fifth byte is NUL: built from the literal alone, the string
// would end after four bytes.
const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// Takes ints so that values above 127 can be listed without a narrowing error; the cast keeps the
// low eight bits, which is the byte meant.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A header as HAProxy's send-proxy-v2 writes it: signature, version and command, family and
// transport, length, addresses, then extra (TLVs).
std::string header(int versionCommand, int familyTransport, const std::string& addresses,
                   const std::string& extra = {}) {
  // The length counts what follows the 16 fixed bytes, high byte first: 12 bytes of IPv4 addresses
  // give 00 0C, and 600 extra bytes on top give 612, or 02 64.
  const std::size_t length = addresses.size() + extra.size();
  return kSignature + bytes({versionCommand, familyTransport}) +
         bytes({static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)}) + addresses +
         extra;
}

// 192.0.2.7:40000 -> 10.0.0.1:7575
const std::string kV4Addresses = bytes({192, 0, 2, 7, 10, 0, 0, 1, 0x9C, 0x40, 0x1D, 0x97});

// The source must be all 16 bytes of an IPv6 address. With the 16 of ::1 and two ports of 2 bytes,
// the block is 36 bytes long; the source port 0x9C41 is 40001.
std::string v6Addresses(std::initializer_list<int> source) {
  std::string out = bytes(source);
  out += std::string(15, '\0') + bytes({1});  // ::1
  out += bytes({0x9C, 0x41, 0x1D, 0x97});
  return out;
}

// Feeds one buffer per row to readProxyHeader and compares the state, the length where it means
// something, and the client address. The rows cover whole headers, data that is no header,
// beginnings that may still become one, and headers to refuse.
TEST(ProxyProtocol, ReadsWhatABalancerSends) {
  const std::string request = "POST /datasnap/rest/TClass1/%22Auth%22/ HTTP/1.1\r\n";
  // Type, two length bytes and four value bytes make 7, which the header's length must include
  // although the addresses end before them.
  const std::string tlv = bytes({0x03, 0x00, 0x04, 1, 2, 3, 4});  // a CRC32c TLV, skipped
  struct Row {
    const char* what;
    std::string data;
    State state;
    std::size_t length;
    std::string source;  // "" for none
  };
  // For a finished header the length is where the request starts: 16 + 12 = 28 for IPv4, 7 more
  // with the TLV, 16 + 36 = 52 for IPv6, and 16 alone without addresses. The request appended to
  // the first row must not be counted.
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
       28, ""},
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
    // While more data is needed, the length is the whole header's if the fixed 16 bytes have
    // arrived, else 0. With 20 of 28 bytes there it is already 28; with 5 bytes of the signature
    // it is 0.
    if (row.state == State::NeedMore) {
      EXPECT_EQ(got.length, row.length);
    }
    if (row.state != State::Done) continue;
    EXPECT_EQ(got.length, row.length);
    // LOCAL and UNSPEC headers are complete yet name no client, so the source stays unset rather
    // than holding an empty address.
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
  // A single address is listed as a network of its full width, here /32.
  EXPECT_EQ(proxies.shown(),
            (std::vector<std::string>{"10.1.2.0/24", "192.0.2.10/32", "2001:db8:1::/48"}));

  // A prefix may not exceed the address width, 32 or 128 bits, nor be missing after the slash,
  // negative or not a number.
  for (const char* wrong : {"", "balancer", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x",
                            "2001:db8::/129", "10.0.0.0/-1"}) {
    EXPECT_THROW(proxies.add(wrong), std::invalid_argument) << wrong;
  }
}

// IPv4 client address:port as a header names it, to 127.0.0.1:7575.
std::string proxyFor(std::initializer_list<int> address, int port) {
  std::string addresses = bytes(address) + bytes({127, 0, 0, 1});
  // The port goes high byte first: 40000 becomes 0x9C, 0x40.
  addresses += bytes({port >> 8, port & 0xFF, 0x1D, 0x97});
  return header(0x21, 0x11, addresses);
}

const std::string kHealthz = "GET /healthz HTTP/1.1\r\n\r\n";

std::string authRequest(const std::string& login, const std::string& password) {
  // Login and password go into the JSON unescaped, so they must hold no quotes or backslashes.
  const std::string body = R"({"_parameters":[")" + login + R"(",")" + password + R"(",0]})";
  return "POST /datasnap/rest/TClass1/%22Auth%22/ HTTP/1.1\r\nHost: x\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A connection from a chosen loopback address that sends raw bytes (a balancer's header, a
// request) and takes everything until the server closes or stops sending.
class RawConnection {
 public:
  RawConnection(unsigned short port, const std::string& from) {
    socket_.open(tcp::v4());
    socket_.bind({ip::make_address(from), 0});
    socket_.connect({ip::make_address("127.0.0.1"), port});
  }
  void send(const std::string& data) {
    // The server may refuse and close before the last piece is sent. That write error is expected;
    // the outcome is judged by statusLine.
    boost::system::error_code ignored;
    boost::asio::write(socket_, boost::asio::buffer(data), ignored);
  }
  // The first answer's status line (up to its end of line), or "" when the server closed
  // without a byte.
  std::string statusLine() {
    // read_until may take in more than the first line, and the rest is dropped with this local
    // buffer, so call it once per connection. It blocks until a line or the end of the stream
    // arrives; on an error the line is made of whatever came before it.
    boost::asio::streambuf in;
    boost::system::error_code ec;
    boost::asio::read_until(socket_, in, "\r\n", ec);
    std::string line{std::istreambuf_iterator<char>(&in), {}};
    return line.substr(0, line.find("\r\n"));
  }

 private:
  boost::asio::io_context ioc_;
  tcp::socket socket_{ioc_};
};

// Whose address counts: the header's from a trusted balancer; any other header is refused
// unanswered, as is a balancer's connection without one.
TEST(BehindABalancer, OnlyATrustedBalancersHeaderNamesTheClient) {
  servertest::TestServer server([](server::DispatchConfig& c) {
    c.trustedProxies.add("127.0.0.1");
    c.auditRefusalsPerMinute = 100;
  });
  const std::string client = proxyFor({192, 0, 2, 7}, 40000);
  struct Row {
    const char* what;
    const char* from;
    std::vector<std::string> pieces;  // sent one after another
    bool answered;
  };
  // The split header is cut at 5, inside the signature, and at 20, four bytes into the addresses,
  // so the server has to collect it over several reads. In the row with two headers the second
  // stands where the request should be, and the connection is refused.
  const std::vector<Row> rows = {
      {"balancer, header", "127.0.0.1", {client + authRequest("k1", "wrong")}, true},
      {"balancer, header in pieces",
       "127.0.0.1",
       {client.substr(0, 5), client.substr(5, 15), client.substr(20), kHealthz},
       true},
      {"balancer's health check (LOCAL)", "127.0.0.1", {header(0x20, 0x00, "") + kHealthz}, true},
      {"balancer, no header", "127.0.0.1", {kHealthz}, false},
      {"balancer, version 1 header",
       "127.0.0.1",
       {"PROXY TCP4 192.0.2.7 127.0.0.1 1 2\r\n"},
       false},
      {"balancer, two headers", "127.0.0.1", {client + client + kHealthz}, false},
      {"another peer, header", "127.0.0.2", {client + kHealthz}, false},
      {"another peer, header in pieces",
       "127.0.0.2",
       {client.substr(0, 3), client.substr(3)},
       false},
      {"another peer, version 1 header",
       "127.0.0.2",
       {"PROXY TCP4 192.0.2.7 127.0.0.1 1 2\r\n"},
       false},
      {"another peer, plain request", "127.0.0.2", {kHealthz}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawConnection connection(server.port(), row.from);
    for (const auto& piece : row.pieces) {
      connection.send(piece);
      // The pause lets a piece arrive on its own; sent back to back, pieces could reach the server
      // in one read and the split rows would test nothing more than the whole ones.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string status = connection.statusLine();
    if (row.answered) {
      // A wrong password is still answered with status 200, so the Auth row counts as answered
      // like the health checks.
      EXPECT_TRUE(status.starts_with("HTTP/1.1 200")) << status;
    } else {
      EXPECT_EQ(status, "");
    }
  }
  const std::string audit = server.auditText();
  EXPECT_NE(audit.find(R"("peer":"192.0.2.7:40000")"), std::string::npos) << audit;
  // The search text stops before the port, so an entry naming the balancer's address with any port
  // fails the test.
  EXPECT_EQ(audit.find(R"("peer":"127.0.0.1)"), std::string::npos) << audit;
}

// The connection caps count the client a header names, not the balancer, which carries many.
TEST(BehindABalancer, ConnectionCapsCountEachClient) {
  servertest::TestServer server([](server::DispatchConfig& c) {
    c.trustedProxies.add("127.0.0.0/30");
    c.limits.maxConnectionsPerPeer = 1;
    c.limits.maxConnectionsPerPrefix = 1;
  });
  RawConnection first(server.port(), "127.0.0.1");
  first.send(proxyFor({192, 0, 2, 7}, 1) + kHealthz);
  // Waiting for the answer makes sure the first connection is established and counted before the
  // next one tries. It must stay in scope to the end, since closing it would free its place.
  ASSERT_TRUE(first.statusLine().starts_with("HTTP/1.1 200"));
  // Held open; the same client again, through the other address of the balancer.
  RawConnection again(server.port(), "127.0.0.2");
  again.send(proxyFor({192, 0, 2, 7}, 2) + kHealthz);
  EXPECT_EQ(again.statusLine(), "");
  RawConnection sameNetwork(server.port(), "127.0.0.1");
  sameNetwork.send(proxyFor({192, 0, 2, 8}, 3) + kHealthz);
  EXPECT_EQ(sameNetwork.statusLine(), "");
  RawConnection other(server.port(), "127.0.0.1");
  other.send(proxyFor({198, 51, 100, 4}, 4) + kHealthz);
  // Served although the first connection from the same balancer address is still open, which shows
  // that the balancer's own address is not what is counted.
  EXPECT_TRUE(other.statusLine().starts_with("HTTP/1.1 200"));
}

// With a certificate the header comes first, in clear, and TLS after it.
TEST(BehindABalancer, TlsStartsAfterTheHeader) {
  const auto dir = testsupport::freshScratchFolder("kaldora-proxy-tls");
  const auto made = server::issueCertificate({.commonName = "t", .hosts = {"127.0.0.1"}});
  std::ofstream(dir / "server.crt") << made.certificate;
  {
    // The stream closes at the end of this block, so the key is fully written before the server
    // reads it.
    std::ofstream key(dir / "server.key");
    key << made.key;
  }
  std::filesystem::permissions(
      dir / "server.key", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    // The inner scope ends the server before the folder with its certificate and key is removed.
    servertest::TestServer server([&](server::DispatchConfig& c) {
      c.trustedProxies.add("127.0.0.1");
      c.tlsCertificate = dir / "server.crt";
      c.tlsKey = dir / "server.key";
    });
    boost::asio::io_context ioc;
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
    boost::beast::ssl_stream<tcp::socket> stream(ioc, tls);
    stream.next_layer().connect({ip::make_address("127.0.0.1"), server.port()});
    // Written to the socket beneath the TLS stream, and before the handshake: through the stream
    // itself the header would go out encrypted, where the server could not read it first.
    boost::asio::write(stream.next_layer(), boost::asio::buffer(proxyFor({192, 0, 2, 7}, 1)));
    stream.handshake(boost::asio::ssl::stream_base::client);  // unverified: a test certificate
    boost::asio::write(stream, boost::asio::buffer(authRequest("k1", "wrong")));
    boost::asio::streambuf in;
    boost::asio::read_until(stream, in, "\r\n");
    std::string line{std::istreambuf_iterator<char>(&in), {}};
    EXPECT_TRUE(line.starts_with("HTTP/1.1 200")) << line;
    const std::string audit = server.auditText();
    // The client named in clear before the handshake has to reach the audit entry of a request
    // that came inside TLS.
    EXPECT_NE(audit.find(R"("peer":"192.0.2.7:1")"), std::string::npos) << audit;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
