// The server's TLS set-up: what it refuses to start with, and how handshakes are bounded.
#include "TestServer.h"

#include "config/CommandLine.h"
#include "http/TlsCertificate.h"
#include "http/TlsContext.h"

#include "common/Asio.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <boost/beast/ssl.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The paths of one certificate and its key, as writeCertificate leaves them and a test hands them
// to the server's configuration.
struct Files {
  fs::path certificate;
  fs::path key;
};

// The file names are fixed, so a second call on the same folder replaces the pair the first one
// made; a test that needs its own hosts or key mode writes the pair again. An existing key must
// still be writable by its owner for that.
Files writeCertificate(const fs::path& dir, fs::perms keyMode,
                       std::vector<std::string> hosts = {"127.0.0.1"}) {
  const auto made = server::issueCertificate({.commonName = "t", .hosts = std::move(hosts)});
  const Files files{dir / "server.crt", dir / "server.key"};
  // The unnamed stream closes at the end of the statement, so the text is on disk before a server
  // opens the file.
  std::ofstream(files.certificate) << made.certificate;
  std::ofstream(files.key) << made.key;
  // Set last and replacing every permission bit, so the umask has no say, and a mode without owner
  // write does not get in the way of writing the key.
  fs::permissions(files.key, keyMode);
  return files;
}

// Made on the first call and then shared by the tests of this program.
const fs::path& scratch() {
  static const fs::path dir = testsupport::freshScratchFolder("kaldora-tls-server");
  return dir;
}

// Turns a start into a text to compare: the message of the exception, or "started". A server that
// does start is stopped, and its folder removed, as the try block ends, before the text is
// returned.
std::string startFailure(const std::function<void(server::DispatchConfig&)>& tweak) {
  try {
    servertest::TestServer started(tweak);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "started";
}

TEST(TlsServer, PlainHttpBeyondLoopbackOnlyWhenAskedAndThenWithAWarning) {
  const auto everywhere = [](server::DispatchConfig& c) { c.listen = {"0.0.0.0", 0}; };
  // The refusal quotes the address as configured, so the port in it is the 0 asked for and not one
  // picked by the system.
  const std::string refusal = startFailure(everywhere);
  EXPECT_NE(refusal.find("refusing plain HTTP on 0.0.0.0:0"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("--tls-cert"), std::string::npos) << refusal;

  // The capture begins before the server is built and is read after the inner block has destroyed
  // it, so a warning given at any point of its life is caught.
  testing::internal::CaptureStderr();
  {
    // The address is the one just refused; the flag alone differs, so it must be what lets the
    // server start.
    servertest::TestServer insecure([&](server::DispatchConfig& c) {
      everywhere(c);
      c.insecurePlainHttp = true;
    });
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("passwords and session ids cross the network in clear"), std::string::npos)
      << said;
  // Loopback needs neither.
  EXPECT_EQ(startFailure([](server::DispatchConfig&) {}), "started");
}

TEST(TlsServer, AKeyOthersMayReadOrAHalfTlsSetUpIsRefused) {
  using fs::perms;
  // Mode 0404: the owner and others may read, the group may not, so the refusal can only be about
  // others.
  const auto readable = writeCertificate(scratch(), perms::owner_read | perms::others_read);
  const std::string refusal = startFailure([&](server::DispatchConfig& c) {
    c.tlsCertificate = readable.certificate;
    c.tlsKey = readable.key;
  });
  EXPECT_NE(refusal.find("the TLS key " + readable.key.string() + " may be read by others"),
            std::string::npos)
      << refusal;
  // Only the certificate is set, and the whole message is compared: the half set-up is what gets
  // reported, not the mode of the key lying beside it.
  EXPECT_EQ(
      startFailure([&](server::DispatchConfig& c) { c.tlsCertificate = readable.certificate; }),
      "--tls-cert and --tls-key go together");

  // The service's group may read it.
  fs::permissions(readable.key, perms::owner_read | perms::owner_write | perms::group_read);
  EXPECT_EQ(startFailure([&](server::DispatchConfig& c) {
              c.listen = {"0.0.0.0", 0};  // TLS is what makes other addresses allowed
              c.tlsCertificate = readable.certificate;
              c.tlsKey = readable.key;
            }),
            "started");
}

// With one slot per address and 300 ms to read, the silent client takes the slot at 0 ms and the
// second connects at about 50 ms. The second must be closed at once for the cap, the silent one
// later for the timeout.
TEST(TlsServer, AHandshakeCountsAgainstThePeerCapAndIsBoundedByTheReadTimeout) {
  using fs::perms;
  const auto files = writeCertificate(scratch(), perms::owner_read | perms::owner_write);
  servertest::TestServer server([&](server::DispatchConfig& c) {
    c.tlsCertificate = files.certificate;
    c.tlsKey = files.key;
    c.limits.maxConnectionsPerPeer = 1;
    c.limits.readTimeout = std::chrono::milliseconds(300);
  });
  net::io_context ioc;
  const tcp::endpoint at(net::ip::make_address("127.0.0.1"), server.port());
  // Whether the server closes the socket within bound (plain recv: Asio's blocking read
  // would wait past the receive timeout).
  const auto closedWithin = [](tcp::socket& socket, std::chrono::milliseconds bound) {
    // The bound goes wholly into the microseconds, 250 ms as 250000, so it must stay below one
    // second.
    timeval limit{0, static_cast<suseconds_t>(bound.count() * 1000)};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    const auto n = ::recv(socket.native_handle(), &byte, 1, 0);
    // An orderly close reads as 0 and a reset as ECONNRESET. Running out of time gives -1 with
    // another errno, and a byte received gives 1; both count as not closed.
    return n == 0 || (n < 0 && errno == ECONNRESET);
  };
  // A client that never starts its handshake holds the one slot of its address...
  tcp::socket silent(ioc);
  silent.connect(at);
  // Gives the server time to take the silent connection first, so that it is the one holding the
  // slot.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  tcp::socket second(ioc);
  second.connect(at);
  // Had the second been let in, its own read timeout would end it after 300 ms at the earliest. A
  // close within 250 ms therefore comes from the cap.
  EXPECT_TRUE(closedWithin(second, std::chrono::milliseconds(250)));
  // ...until the read timeout ends it.
  EXPECT_TRUE(closedWithin(silent, std::chrono::milliseconds(900)));
}

// A key another group may read lets its members pose as the server; one a group may write
// lets them swap it. Root's group and the service's own may read it.
TEST(TlsServer, AKeyOnlyTheServicesGroupOrRootsMayReadAndNoGroupWrite) {
  const auto files = writeCertificate(scratch(), fs::perms::owner_read | fs::perms::owner_write);
  // A group that is neither root's nor ours (a "users" group): any as root, else one of ours.
  gid_t foreign = 4243;
  // Root may give a file to any group number, even one without a name. Others may only use groups
  // they belong to, so one is sought there; the first getgroups call returns just the count.
  // Finding none leaves our own group as the sign that there is no foreign one.
  if (geteuid() != 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    getgroups(static_cast<int>(groups.size()), groups.data());
    const auto other = std::find_if(groups.begin(), groups.end(),
                                    [](gid_t g) { return g != getegid() && g != 0; });
    foreign = other == groups.end() ? getegid() : *other;
  }
  struct Case {
    const char* name;
    mode_t mode;
    gid_t group;
    const char* refusal;  // nullptr: used
  };
  const Case cases[] = {
      {"owner only, any group", 0600, foreign, nullptr},
      {"root's group reads", 0640, 0, nullptr},
      {"the service's own group reads", 0640, getegid(), nullptr},
      {"another group reads", 0640, foreign, "may be read by group"},
      {"the service's group writes", 0660, getegid(), "may be written by its group"},
      {"root's group writes", 0620, 0, "may be written by its group"},
      {"others read", 0644, getegid(), "may be read by others"},
  };
  for (const auto& c : cases) {
    if (c.group == foreign && foreign == getegid()) continue;  // no second group to test with
    // A uid of -1 leaves the owner as it is; only the group changes.
    ASSERT_EQ(chown(files.key.c_str(), static_cast<uid_t>(-1), c.group), 0) << c.name;
    ASSERT_EQ(chmod(files.key.c_str(), c.mode), 0) << c.name;
    try {
      server::makeServerTlsContext(files.certificate, files.key);
      EXPECT_EQ(c.refusal, nullptr) << c.name << " was used";
    } catch (const std::runtime_error& e) {
      // This must end the test when no refusal was expected, since the search below cannot take a
      // null pointer.
      ASSERT_NE(c.refusal, nullptr) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// A TLS client of its own on loopback, offering one cipher suite.
bool handshakes(unsigned short port, const char* suite, int version) {
  net::io_context ioc;
  net::ssl::context client(net::ssl::context::tls_client);
  // The same lowest and highest version pins the handshake to it, so a refused TLS 1.2 suite
  // cannot be hidden by a fall-up to TLS 1.3.
  SSL_CTX_set_min_proto_version(client.native_handle(), version);
  SSL_CTX_set_max_proto_version(client.native_handle(), version);
  // This list governs suites up to TLS 1.2 only. TLS 1.3 keeps its defaults, which is why the
  // caller may pass a null suite for it.
  if (version == TLS1_2_VERSION && SSL_CTX_set_cipher_list(client.native_handle(), suite) != 1) {
    ADD_FAILURE() << "this OpenSSL does not know " << suite;
    return false;
  }
  client.set_verify_mode(net::ssl::verify_none);  // the suites are the point here
  net::ssl::stream<tcp::socket> stream(ioc, client);
  stream.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
  beast::error_code ec;
  // A refused handshake comes back as an error code and so as false, while a failed connect above
  // throws and fails the test.
  stream.handshake(net::ssl::stream_base::client, ec);
  return !ec;
}

TEST(TlsServer, Tls12OffersOnlyForwardSecretAeadSuites) {
  const auto files = writeCertificate(scratch(), fs::perms::owner_read | fs::perms::owner_write);
  servertest::TestServer server([&](server::DispatchConfig& c) {
    c.tlsCertificate = files.certificate;
    c.tlsKey = files.key;
  });
  // The accepted rows use the same ECDHE-ECDSA key exchange and signature as the refused ones, so
  // a refusal is not due to a certificate of the wrong kind.
  const std::pair<const char*, bool> suites[] = {
      // CBC, as an outside scanner found them offered
      {"ECDHE-ECDSA-AES256-SHA", false},
      {"ECDHE-ECDSA-AES128-SHA", false},
      {"ECDHE-ECDSA-AES128-SHA256", false},
      {"ECDHE-ECDSA-AES256-SHA384", false},
      // AEAD
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
  };
  for (const auto& [suite, accepted] : suites) {
    EXPECT_EQ(handshakes(server.port(), suite, TLS1_2_VERSION), accepted) << suite;
  }
  EXPECT_TRUE(handshakes(server.port(), nullptr, TLS1_3_VERSION)) << "TLS 1.3";
}

// The web overview under TLS on every address: the certificate's names are the server's, and
// a browser is told to keep to HTTPS; the server methods are as they were.
TEST(TlsServer, TheWebOverviewAnswersTheCertificatesNamesAndSendsHsts) {
  const auto files = writeCertificate(scratch(), fs::perms::owner_read | fs::perms::owner_write,
                                      {"kotelnaya.example", "10.0.0.5"});
  servertest::TestServer server([&](server::DispatchConfig& c) {
    c.listen = {"0.0.0.0", 0};
    c.tlsCertificate = files.certificate;
    c.tlsKey = files.key;
  });
  const auto get = [&](const std::string& target, const std::string& host) {
    net::io_context ioc;
    net::ssl::context client(net::ssl::context::tls_client);
    client.set_verify_mode(net::ssl::verify_none);
    beast::ssl_stream<tcp::socket> stream(ioc, client);
    stream.next_layer().connect({net::ip::make_address("127.0.0.1"), server.port()});
    stream.handshake(net::ssl::stream_base::client);
    http::request<http::string_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
  };
  struct Case {
    const char* target;
    const char* host;
    unsigned status;
    const char* hsts;
  };
  // The port in Host need not be the server's, and localhost is answered though the certificate
  // lacks it. A foreign name gets 421 from the overview, but the server method answers it with its
  // usual 405 to a GET. The max-age is a year in seconds: 365 * 86400 = 31536000.
  const Case cases[] = {
      {"/api/login", "kotelnaya.example:7575", 200, "max-age=31536000"},
      {"/api/login", "10.0.0.5", 200, "max-age=31536000"},
      {"/api/login", "localhost", 200, "max-age=31536000"},
      {"/api/login", "evil.example", 421, ""},
      {"/datasnap/rest/TGetResponse/GetResp", "evil.example", 405, ""},
  };
  for (const auto& c : cases) {
    const auto response = get(c.target, c.host);
    EXPECT_EQ(response.result_int(), c.status) << c.target << " " << c.host;
    // Beast gives an empty text for a header that is absent, so "" in a case means no HSTS was
    // sent.
    EXPECT_EQ(response[http::field::strict_transport_security], c.hsts)
        << c.target << " " << c.host;
  }
}

TEST(TlsServer, TheOptionsWorkInTheConfigFile) {
  // The file is only parsed and no server starts, so the certificate and key it names need not
  // exist.
  const auto conf = scratch() / "dispatchd.conf";
  std::ofstream(conf) << "tls-cert = /etc/kaldora/dispatchd.crt\n"
                         "tls-key = /etc/kaldora/dispatchd.key\n"
                         "insecure-plain-http = true\n";
  // Kept in a variable because argv holds a bare pointer into it during the parse.
  const std::string path = conf.string();
  const char* argv[] = {"kaldora-dispatchd", "--config", path.c_str()};
  const auto line = server::parseCommandLine(3, argv);
  EXPECT_EQ(line.config.tlsCertificate, "/etc/kaldora/dispatchd.crt");
  EXPECT_EQ(line.config.tlsKey, "/etc/kaldora/dispatchd.key");
  EXPECT_TRUE(line.config.insecurePlainHttp);

  const char* selfSigned[] = {"kaldora-dispatchd", "tls-selfsigned", "--out",   "/tmp/x", "--host",
                              "kotelnaya",         "--host",         "10.0.0.5"};
  // The count includes the program's name. The repeated --host options are gathered in the order
  // given.
  const auto made = server::parseCommandLine(8, selfSigned);
  EXPECT_EQ(made.mode, server::CommandLine::Mode::TlsSelfSigned);
  EXPECT_EQ(made.tlsHosts, (std::vector<std::string>{"kotelnaya", "10.0.0.5"}));
  const char* noOut[] = {"kaldora-dispatchd", "tls-selfsigned"};
  EXPECT_THROW(server::parseCommandLine(2, noOut), std::invalid_argument);
}

}  // namespace
