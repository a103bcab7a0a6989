// One connection's life on a real server: its deadlines and requests sent ahead of answers.
#include "HttpClient.h"
#include "TestServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace servertest {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

const std::string kReadBody = R"({"_parameters":["k1/26244/0","",0]})";
const std::string kRead =
    "POST /datasnap/rest/TSendRequest/%22SendReq%22/ HTTP/1.1\r\nHost: x\r\n" +
    ("Content-Length: " + std::to_string(kReadBody.size()) + "\r\n\r\n") + kReadBody;

class RawConnection {
 public:
  explicit RawConnection(unsigned short port) {
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
  }
  void send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }
  // Whether the server closes the connection within bound (plain recv: Asio's blocking read
  // would wait past the receive timeout). Any bytes that come first are kept.
  bool closedWithin(std::chrono::milliseconds bound) {
    const timeval limit{static_cast<time_t>(bound.count() / 1000),
                        static_cast<suseconds_t>(bound.count() % 1000 * 1000)};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char chunk[4096];
    for (;;) {
      const auto n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      if (n > 0) {
        received += std::string(chunk, static_cast<std::size_t>(n));
        continue;
      }
      return n == 0 || errno == ECONNRESET;
    }
  }
  std::string received;

 private:
  net::io_context ioc_;
  tcp::socket socket_{ioc_};
};

// Bounds far apart, so that a slow machine cannot mistake one for the other.
TEST(ConnectionDeadlines, AStartedRequestHasTheReadTimeoutNotTheIdleOne) {
  TestServer server([](server::DispatchConfig& c) {
    c.limits.readTimeout = 300ms;
    c.limits.idleTimeout = 20s;
  });
  RawConnection silent(server.port());
  RawConnection unfinished(server.port());
  unfinished.send("POST /datasnap/rest/TSendRequest/%22SendReq%22/ HTTP/1.1\r\nHost: x\r\n");
  EXPECT_TRUE(unfinished.closedWithin(10s));
  EXPECT_FALSE(silent.closedWithin(300ms));
}

// A connection that sends nothing, or only the start of a request, is closed at the first
// request's deadline, however long the read and idle timeouts; after its first request a
// connection has the idle timeout.
TEST(ConnectionDeadlines, ANewConnectionsFirstRequestHasItsOwnDeadlineItsFirstBytesDoNotExtend) {
  TestServer server([](server::DispatchConfig& c) {
    c.limits.firstRequestTimeout = 400ms;
    c.limits.readTimeout = 30s;
    c.limits.idleTimeout = 30s;
  });
  RawConnection silent(server.port());
  RawConnection unfinished(server.port());
  unfinished.send("POST /datasnap/rest/TSendRequest/%22SendReq%22/ HTTP/1.1\r\nHost: x\r\n");
  HttpClient client(server.port());
  ASSERT_EQ(client.read("k1/26244/0").status, 200u);
  EXPECT_TRUE(silent.closedWithin(10s));
  EXPECT_TRUE(unfinished.closedWithin(10s));
  EXPECT_TRUE(unfinished.received.empty()) << unfinished.received;
  // Long past the first request's deadline, the same connection.
  EXPECT_EQ(client.read("k1/26244/0").status, 200u);
}

TEST(ConnectionDeadlines, AnIdleConnectionIsClosedOneInUseIsNot) {
  TestServer server([](server::DispatchConfig& c) { c.limits.idleTimeout = 400ms; });
  RawConnection silent(server.port());
  HttpClient client(server.port());
  // Each pause is shorter than the idle timeout, all of them together much longer.
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(client.read("k1/26244/0").status, 200u) << "read " << i;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(silent.closedWithin(10s));
}

TEST(Connection, RequestsSentAheadAreAnsweredInOrder) {
  TestServer server;
  RawConnection client(server.port());
  // A read, a refused method, a read that asks to close: all in one write.
  std::string closing = kRead;
  closing.replace(closing.find("Host: x"), 7, "Host: x\r\nConnection: close");
  client.send(kRead + "GET /datasnap/rest/TSendRequest/%22SendReq%22/ HTTP/1.1\r\nHost: x\r\n\r\n" +
              closing);
  ASSERT_TRUE(client.closedWithin(5000ms));
  const std::string& got = client.received;
  const auto first = got.find("HTTP/1.1 200");
  const auto second = got.find("HTTP/1.1 405", first);
  const auto third = got.find("HTTP/1.1 200", second);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_NE(third, std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close", third), std::string::npos);
}

}  // namespace
}  // namespace servertest
