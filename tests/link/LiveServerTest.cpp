// The proxies against the real dispatch server, in-process on a loopback port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/DSClient1.h"
#include "link/ExchangeFormat.h"
#include "link/LinkError.h"
#include "link/SQLConnection.h"
#include "server/DispatchServer.h"
#include "support/ScratchFolder.h"

namespace {

namespace ex = serverlink::exchange;
using serverlink::SQLConnection;
using serverlink::TClass1Client;
using serverlink::TGetResponseClient;
using serverlink::TSendRequestClient;

const std::string kLogin = "kotel1";
const std::string kPassword = "Пароль-для-теста-1";
const std::string kAuthorized = "АВТОРИЗАЦИЯ ПРОЙДЕНА";

// The server replies with LF line ends and no final one.
std::vector<std::string> lines(const std::string& text) {
  // Starts with one empty line, so a text without LF gives one element and "a\nb" gives two. A
  // final LF would add an empty element and upset the line counts checked below.
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\n') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The server and its stored settings are shared by the tests, while each test opens its own
// connection and so starts without a login.
class LiveServer : public testing::Test {
 protected:
  // Hashing a password is slow on purpose: one server for the whole suite.
  static void SetUpTestSuite() {
    dir_ = testsupport::freshScratchFolder("kaldora-link-test");
    server::DispatchConfig config;
    // Port 0 lets the system pick a free port; connect() asks the running server which one it got.
    config.listen = {"127.0.0.1", 0};
    config.usersFile = dir_ / "users";
    config.auditLog = dir_ / "audit.log";
    config.ioThreads = 2;
    // The login is in the users file before the server is built on it.
    server::addUser(config.usersFile, kLogin, kPassword);
    server_ = std::make_unique<server::DispatchServer>(config);
    server_->start();
  }

  static void TearDownTestSuite() {
    // The server goes first, because its users file and audit log lie in the folder removed next.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A console connection to the server, opened as the connect toggle does.
  static std::unique_ptr<SQLConnection> connect() {
    auto connection = std::make_unique<SQLConnection>();
    // Removal goes by position, so this depends on the order of the connection's default
    // parameters. Host and port must be in place before setConnected(true).
    connection->Params().remove(5);
    connection->Params().add("HostName=127.0.0.1");
    connection->Params().setValue("Port", std::to_string(server_->port()));
    connection->setConnected(true);
    return connection;
  }

  static std::string auth(SQLConnection& connection, const std::string& password) {
    TClass1Client proxy(connection.DBXConnection());
    return proxy.Auth(kLogin, password, 0);
  }

  // In these tests kind 0 reads, with an empty body, and kind 1 writes the body. The proxy is
  // built for each call from the connection's current DBXConnection(), so none outlives a
  // disconnect.
  static std::string send(SQLConnection& connection, const std::string& request,
                          const std::string& body, int kind) {
    TSendRequestClient proxy(connection.DBXConnection());
    return proxy.SendReq(request, body, kind);
  }

  static inline std::filesystem::path dir_;
  static inline std::unique_ptr<server::DispatchServer> server_;
};

TEST_F(LiveServer, AuthAcceptsTheRightPasswordOnly) {
  auto connection = connect();
  // The refused attempt leaves the connection usable: the right password is then accepted on the
  // same one.
  EXPECT_NE(auth(*connection, "wrong"), kAuthorized);  // a refusal is a text, not an error
  EXPECT_EQ(auth(*connection, kPassword), kAuthorized);
}

TEST_F(LiveServer, LiveReadingsHaveTheExpectedLayout) {
  auto connection = connect();
  // An anonymous session keeps no reply for GetResp; an authorized one does.
  ASSERT_EQ(auth(*connection, kPassword), "АВТОРИЗАЦИЯ ПРОЙДЕНА");
  const std::string reply =
      send(*connection, ex::requestText(kLogin, ex::Object::LiveReadings), "", 0);
  const auto replyLines = lines(reply);
  // Must stop the test on a mismatch, since the lines below index the vector without a range
  // check.
  ASSERT_EQ(static_cast<int>(replyLines.size()), ex::replyLineCount(ex::Object::LiveReadings))
      << reply;
  // Position 0 is the outdoor temperature with its own encoding, so it is decoded from the raw
  // value text; positions 1 to 10 are plain integers.
  EXPECT_NO_THROW(ex::decodeOutdoorTemperature(ex::valueText(replyLines[ex::valueLine(0)])));
  for (int position = 1; position < 11; ++position) {
    EXPECT_NO_THROW(ex::readInteger(replyLines[ex::valueLine(position)])) << position;
  }
  // The session's last reply is the one just read.
  TGetResponseClient last(connection->DBXConnection());
  EXPECT_EQ(last.GetResp(), reply);
}

TEST_F(LiveServer, WritesNeedALoginAndAreReadBack) {
  auto connection = connect();
  const std::array<int, 4> settings{55, 30, 3, 12};
  const std::string request = ex::circuitRequestText(kLogin, 3);
  // The connection is open but not yet authorized, so the write is refused with an error, unlike a
  // wrong password, which returns a text.
  EXPECT_THROW(send(*connection, request, ex::circuitSettingsBody(settings), 1),
               serverlink::LinkError);

  ASSERT_EQ(auth(*connection, kPassword), kAuthorized);
  // The circuit number 3 travels only in the request text; the body carries instance id "1"
  // whichever circuit is meant.
  send(*connection, request, ex::circuitSettingsBody(settings), 1);
  const auto circuit = lines(send(*connection, request, "", 0));
  ASSERT_EQ(static_cast<int>(circuit.size()), ex::replyLineCount(ex::Object::Circuit));
  // Reply positions count from 0 while the body's resource ids count from 1: position 0 returns
  // the 55 sent as resource 1, position 3 the 12 sent as resource 4.
  for (int position = 0; position < 4; ++position) {
    EXPECT_EQ(ex::readInteger(circuit[ex::valueLine(position)]), settings[position]) << position;
  }
  EXPECT_NO_THROW(ex::decodeName(circuit[ex::valueLine(9)]));

  const std::string boiler = ex::requestText(kLogin, ex::Object::BoilerCircuit);
  // Writing both values proves the reply follows the write, as a fixed or default value could
  // match only one of them.
  for (bool weekdays : {false, true}) {
    send(*connection, boiler, ex::dayTypeBody(weekdays), 1);
    const auto reply = lines(send(*connection, boiler, "", 0));
    ASSERT_EQ(static_cast<int>(reply.size()), ex::replyLineCount(ex::Object::BoilerCircuit));
    EXPECT_EQ(ex::readBoolean(reply[ex::valueLine(7)]), weekdays);
  }

  // A disconnect forgets the login: after reconnecting the write is refused again.
  connection->setConnected(false);
  EXPECT_EQ(connection->DBXConnection(), nullptr);
  connection->setConnected(true);
  // The same request and body were accepted before the disconnect, so only the lost login can
  // explain a refusal by the server.
  EXPECT_THROW(send(*connection, request, ex::circuitSettingsBody(settings), 1),
               serverlink::LinkError);
}

}  // namespace
