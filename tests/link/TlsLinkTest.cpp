// The console's link over TLS against the real dispatch server on loopback, with a CA and
// certificates made here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "http/TlsCertificate.h"
#include "link/DSClient1.h"
#include "link/ExchangeFormat.h"
#include "link/HttpTransport.h"
#include "link/LinkError.h"
#include "link/SQLConnection.h"
#include "server/DispatchServer.h"
#include "support/ScratchFolder.h"

namespace {

namespace ex = serverlink::exchange;
using serverlink::HttpTransport;
using serverlink::LinkError;
using serverlink::SQLConnection;

// Used both as the user added to the users file and as the first part of the request text in
// poll().
const std::string kLogin = "kotel1";
// The text a refused certificate's error must begin with; the TLS library's own cause is looked
// for separately.
const std::string kVerifyFailed = "сертификат сервера не подтверждён: ";

server::CertificateSpec authority(const std::string& name) {
  server::CertificateSpec spec;
  spec.commonName = name;
  spec.authority = true;
  return spec;
}

// A key and certificate written as files the server can load.
struct ServerFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// The folder, users file and CA are made once for the suite, as the tests only read them. Each
// test then issues the server certificate it needs with serverFiles(), starts a server on it, and
// connects with console(), whose CA file decides what is trusted.
class TlsLink : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testsupport::freshScratchFolder("kaldora-tls-test");
    server::addUser(dir_ / "users", kLogin, "Пароль-1");
    ca_ = server::issueCertificate(authority("Kaldora test CA"));
    write("ca.pem", ca_.certificate);
    // A second authority that signs nothing here. A console given this file has a valid CA, just
    // not the one behind the server.
    write("other-ca.pem", server::issueCertificate(authority("Another CA")).certificate);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // permissions change and before anyone loads it.
    std::ofstream(path) << text;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  }

  // A server certificate signed by the test CA.
  static ServerFiles serverFiles(const std::string& name, server::CertificateSpec spec) {
    // Passing `ca_` makes the test CA the issuer; the authorities themselves are made without one.
    const auto made = server::issueCertificate(spec, &ca_);
    return {write(name + ".crt", made.certificate), write(name + ".key", made.key)};
  }

  // A null `tls` gives a plain HTTP server. The long default idle time keeps the server from
  // closing a connection in the middle of a test that is not about that.
  static std::unique_ptr<server::DispatchServer> startServer(
      const ServerFiles* tls, std::chrono::milliseconds idle = std::chrono::seconds(120)) {
    server::DispatchConfig config;
    // Port 0 takes any free port, so two servers can run side by side; tests ask port() for the
    // real one.
    config.listen = {"127.0.0.1", 0};
    config.usersFile = dir_ / "users";
    // The counter gives each server a log of its own, even when two run in one test.
    config.auditLog = dir_ / ("audit-" + std::to_string(++servers_) + ".log");
    config.ioThreads = 1;
    config.anonymousRead = true;  // the link is under test, not the login
    config.limits.idleTimeout = idle;
    if (tls) {
      config.tlsCertificate = tls->certificate;
      config.tlsKey = tls->key;
    }
    auto started = std::make_unique<server::DispatchServer>(config);
    started->start();
    return started;
  }

  // A console connection as the console makes it; transport, when given, sees the calls.
  static std::unique_ptr<SQLConnection> console(unsigned short port, const std::string& host,
                                                bool https, const std::string& caFile,
                                                HttpTransport** transport = nullptr) {
    HttpTransport::Options options;
    options.caFile = caFile;
    auto made = std::make_unique<HttpTransport>(options);
    // Must be taken before the move below. The connection then owns the transport, so this pointer
    // is good only as long as the connection lives.
    if (transport) *transport = made.get();
    auto connection = std::make_unique<SQLConnection>(std::move(made));
    // Index 5 is the default HostName entry. Port and protocol are set by name afterwards, so the
    // shift in positions does not matter to them.
    connection->Params().remove(5);
    connection->Params().add("HostName=" + host);
    connection->Params().setValue("Port", std::to_string(port));
    if (https) connection->Params().setValue("CommunicationProtocol", "https");
    return connection;
  }

  // Needs an open connection, since the proxy's constructor throws on a null one. A fresh proxy is
  // made for each poll, while the connection and its transport stay the same.
  static std::string poll(SQLConnection& connection) {
    serverlink::TSendRequestClient proxy(connection.DBXConnection());
    return proxy.SendReq(ex::requestText(kLogin, ex::Object::LiveReadings), "", 0);
  }

  static inline std::filesystem::path dir_;
  static inline server::KeyAndCertificate ca_;
  static inline int servers_ = 0;
};

TEST_F(TlsLink, PollsOverTlsByAddressAndNameAndResumesAfterAnIdleClose) {
  const auto files =
      serverFiles("good", {.commonName = "boiler house", .hosts = {"localhost", "127.0.0.1"}});
  // The idle limit of 300 ms is well below the 700 ms pause further down, so the server has closed
  // the connection by the second poll.
  const auto server = startServer(&files, std::chrono::milliseconds(300));
  // Each host gets a new transport, which has no earlier session to resume; that is why the first
  // poll must report a full handshake.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    HttpTransport* transport = nullptr;
    auto connection = console(server->port(), host, true, (dir_ / "ca.pem").string(), &transport);
    connection->setConnected(true);
    const std::string first = poll(*connection);
    // The last line has no line break after it, so the number of lines is the breaks plus one: two
    // breaks mean three lines.
    EXPECT_EQ(ex::replyLineCount(ex::Object::LiveReadings),
              static_cast<int>(std::count(first.begin(), first.end(), '\n')) + 1)
        << first;
    EXPECT_FALSE(transport->tlsResumed());
    // The server closes the idle connection; the next poll reconnects and resumes the session.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // setConnected() is not called again; the transport has to reconnect by itself within the
    // call.
    EXPECT_FALSE(poll(*connection).empty());
    EXPECT_TRUE(transport->tlsResumed()) << host;
  }
}

TEST_F(TlsLink, AnUnverifiedServerIsRefusedBeforeAnyRequest) {
  const auto good = serverFiles("trusted", {.commonName = "ok", .hosts = {"127.0.0.1"}});
  // Valid from 48 hours ago for 24 hours, so it ran out a day ago. Its address and issuer are
  // right, which leaves the date as the only reason to refuse it.
  const auto expired = serverFiles("expired", {.commonName = "old",
                                               .hosts = {"127.0.0.1"},
                                               .validFrom = std::chrono::hours(-48),
                                               .validFor = std::chrono::hours(24)});
  const auto named = serverFiles("named", {.commonName = "n", .hosts = {"kotelnaya.example"}});
  // `files` refers to the locals above, which outlive the table. An empty `caFile` means the
  // system's trust store.
  struct Case {
    const char* what;
    const ServerFiles& files;
    std::string host;
    std::string caFile;
    std::string cause;
  };
  // Each row has one thing wrong, so the cause in the error can only come from that check.
  const Case cases[] = {
      {"wrong CA", good, "127.0.0.1", "other-ca.pem", "unable to get local issuer certificate"},
      {"expired", expired, "127.0.0.1", "ca.pem", "certificate has expired"},
      {"address not in the certificate", named, "127.0.0.1", "ca.pem", "IP address mismatch"},
      {"name not in the certificate", named, "localhost", "ca.pem", "hostname mismatch"},
      {"system trust store", good, "127.0.0.1", "", "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    const auto server = startServer(&c.files);
    // An empty CA name is passed on as it is; joined to `dir_` it would become the folder's path
    // and no longer mean the system store.
    auto connection =
        console(server->port(), c.host, true, c.caFile.empty() ? "" : (dir_ / c.caFile).string());
    try {
      connection->setConnected(true);
      ADD_FAILURE() << c.what << ": connected";
    } catch (const LinkError& e) {
      const std::string text = e.what();
      // Searching backwards from position 0 can only match at the start, so this tests for a
      // prefix.
      EXPECT_EQ(text.rfind(kVerifyFailed, 0), 0u) << c.what << ": " << text;
      EXPECT_NE(text.find(c.cause), std::string::npos) << c.what << ": " << text;
    }
    EXPECT_FALSE(connection->connected()) << c.what;
    // Had a request been sent, the anonymous server would have made a session for it.
    EXPECT_EQ(server->sessionCount(), 0u) << c.what << ": a request reached the server";
  }
}

TEST_F(TlsLink, PlainAndTlsOnTheWrongPortFailCleanlyOnBothSides) {
  const auto files = serverFiles("ports", {.commonName = "p", .hosts = {"127.0.0.1"}});
  const auto tlsServer = startServer(&files);
  const auto plainServer = startServer(nullptr);
  const std::string ca = (dir_ / "ca.pem").string();

  // A console in plain HTTP on the TLS port: every attempt fails, and the server says so once.
  testing::internal::CaptureStderr();
  // Each attempt is a new console with a new TCP connection from the same address, yet the
  // server's note is expected once for all three.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto plain = console(tlsServer->port(), "127.0.0.1", false, "");
    plain->setConnected(true);  // TCP only: nothing is said yet
    EXPECT_THROW(poll(*plain), LinkError);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string note = "TLS handshake with 127.0.0.1 failed";
  // This has to be an ASSERT: if the note were missing, npos + 1 in the next check would wrap to 0
  // and the search would pass, finding nothing.
  ASSERT_NE(said.find(note), std::string::npos) << said;
  EXPECT_EQ(said.find(note, said.find(note) + 1), std::string::npos) << said;

  // A TLS console on the plain port: refused at connect, never sent in clear.
  auto tls = console(plainServer->port(), "127.0.0.1", true, ca);
  try {
    tls->setConnected(true);
    ADD_FAILURE() << "connected";
  } catch (const LinkError& e) {
    EXPECT_NE(std::string(e.what()).find("Защищённое соединение с сервером 127.0.0.1:"),
              std::string::npos)
        << e.what();
  }
  // The handshake failed during setConnected(), before the console had any request to send.
  EXPECT_EQ(plainServer->sessionCount(), 0u);

  // Both servers still serve their own kind.
  auto rightTls = console(tlsServer->port(), "127.0.0.1", true, ca);
  rightTls->setConnected(true);
  EXPECT_FALSE(poll(*rightTls).empty());
  auto rightPlain = console(plainServer->port(), "127.0.0.1", false, "");
  rightPlain->setConnected(true);
  EXPECT_FALSE(poll(*rightPlain).empty());
}

TEST_F(TlsLink, ASelfSignedCertificateServesAsTheConsolesCaFile) {
  const auto folder = dir_ / "selfsigned";
  // Even when given a group name that should not exist, the key must end up readable and writable
  // by its owner alone.
  const auto files =
      server::writeSelfSigned(folder, {"localhost", "127.0.0.1"}, "no-such-group-here");
  EXPECT_EQ(std::filesystem::status(files.key).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A second call on the same folder must throw. The files of the first call are still needed
  // below.
  EXPECT_THROW(server::writeSelfSigned(folder, {"localhost"}), std::runtime_error);
  const ServerFiles served{files.certificate, files.key};
  const auto server = startServer(&served);
  // The server's own certificate is the trust anchor here, so no CA is involved. It lists
  // localhost, the name connected to.
  auto connection = console(server->port(), "localhost", true, files.certificate.string());
  connection->setConnected(true);
  EXPECT_FALSE(poll(*connection).empty());
}

}  // namespace
