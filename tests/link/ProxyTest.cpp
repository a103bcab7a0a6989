/*
 * Tests the client proxies over a fake transport, without a network. The FakeConnection base
 * supplies `connection`, a `transport` whose `answer` each test scripts, and a `log` of the opens
 * and calls that got through. DBXConnection() is null until setConnected(true), so the tests that
 * make calls open the connection first, build a proxy on the pointer, call it, and then compare
 * both the returned text and the logged inputs.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FakeTransport.h"
#include "kit/Errors.h"
#include "link/DSClient1.h"
#include "link/LinkError.h"
#include "link/SQLConnection.h"

namespace {

using serverlink::MethodParam;
using serverlink::SQLConnection;

constexpr const char* kNilText =
    "Connection cannot be nil.  Make sure the connection has been opened.";

class ProxyTest : public testing::Test, protected linktest::FakeConnection {};

// A constructor that succeeds is recorded by ADD_FAILURE, which does not throw. An exception of
// any other type is not caught here and fails the test in gtest itself.
template <class Proxy>
void expectNilError(serverlink::DBXConnection* dbx) {
  try {
    Proxy proxy(dbx);
    ADD_FAILURE() << "constructed on a null connection";
  } catch (const kit::EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), kNilText);
  }
}

TEST_F(ProxyTest, EveryProxyRefusesANullConnectionBeforeAnyNetworkActivity) {
  ASSERT_EQ(connection->DBXConnection(), nullptr);
  expectNilError<serverlink::TClass1Client>(connection->DBXConnection());
  expectNilError<serverlink::TSendRequestClient>(connection->DBXConnection());
  expectNilError<serverlink::TGetResponseClient>(connection->DBXConnection());
  EXPECT_TRUE(log.opens.empty());
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(ProxyTest, PreparesOncePerProxyAndSendsPositionalInputs) {
  connection->setConnected(true);
  serverlink::DBXConnection* dbx = connection->DBXConnection();
  ASSERT_NE(dbx, nullptr);
  // Echoing the first input ties each reply to its own call, so a reply left over from the call
  // before would not match.
  transport->answer = [](const linktest::Call& c) {
    return std::get<std::string>(c.params[0]) + " ok";
  };
  {
    // This block ends the first proxy's life before the second is made. The prepare count goes 0,
    // 1, 1 inside it and reaches 2 after it.
    serverlink::TSendRequestClient proxy(dbx);
    EXPECT_EQ(dbx->prepareCount(), 0u);  // the constructor does not touch the server
    EXPECT_EQ(proxy.SendReq("kotel1/26244/0", "", 0), "kotel1/26244/0 ok");
    EXPECT_EQ(proxy.SendReq("kotel1/26245/0", "{}", 1), "kotel1/26245/0 ok");
    EXPECT_EQ(dbx->prepareCount(), 1u);
  }
  serverlink::TSendRequestClient second(dbx);
  second.SendReq("kotel1/26243/0", "", 0);
  EXPECT_EQ(dbx->prepareCount(), 2u);  // a fresh proxy prepares a fresh command

  ASSERT_EQ(log.calls.size(), 3u);
  // Index 1 is the first proxy's second call, the one that reuses the prepared command. All three
  // of its inputs differ from those of call 0, so a value kept from that call would show.
  EXPECT_EQ(log.calls[1].className, "TSendRequest");
  EXPECT_EQ(log.calls[1].methodName, "SendReq");
  const std::vector<MethodParam> write{std::string("kotel1/26245/0"), std::string("{}"), 1};
  EXPECT_EQ(log.calls[1].params, write);
}

TEST_F(ProxyTest, AuthAndGetRespReadTheirResultPositions) {
  connection->setConnected(true);
  transport->answer = [](const linktest::Call& c) {
    return c.methodName == "Auth" ? std::string("АВТОРИЗАЦИЯ ПРОЙДЕНА") : std::string("last");
  };
  serverlink::TClass1Client auth(connection->DBXConnection());
  EXPECT_EQ(auth.Auth("kotel1", "секрет", 0), "АВТОРИЗАЦИЯ ПРОЙДЕНА");
  serverlink::TGetResponseClient get(connection->DBXConnection());
  EXPECT_EQ(get.GetResp(), "last");
  EXPECT_EQ(get.GetResp(), "last");  // the result slot is not taken for an input next time

  ASSERT_EQ(log.calls.size(), 3u);
  const std::vector<MethodParam> authInputs{std::string("kotel1"), std::string("секрет"), 0};
  EXPECT_EQ(log.calls[0].className, "TClass1");
  EXPECT_EQ(log.calls[0].params, authInputs);
  EXPECT_EQ(log.calls[1].className, "TGetResponse");
  EXPECT_EQ(log.calls[1].methodName, "GetResp");
  EXPECT_TRUE(log.calls[2].params.empty());
}

TEST_F(ProxyTest, LinkFailuresPassThroughUnchanged) {
  connection->setConnected(true);
  // The return type must be written out: the body only throws, so it would be deduced as void.
  transport->answer = [](const linktest::Call&) -> std::string {
    throw serverlink::LinkError("Неверный текст запроса");
  };
  serverlink::TSendRequestClient proxy(connection->DBXConnection());
  try {
    proxy.SendReq("x", "", 0);
    ADD_FAILURE() << "no error";
  } catch (const kit::Exception& e) {
    // The exact comparison shows that no layer on the way up adds to the text or replaces it.
    EXPECT_STREQ(e.what(), "Неверный текст запроса");
  }
}

TEST_F(ProxyTest, AProxyOutlivingADisconnectFailsCleanly) {
  connection->setConnected(true);
  serverlink::TSendRequestClient proxy(connection->DBXConnection());
  proxy.SendReq("kotel1/26244/0", "", 0);
  connection->setConnected(false);
  EXPECT_THROW(proxy.SendReq("kotel1/26244/0", "", 0), serverlink::LinkError);
  // Only the call made while the link was open is logged; the second one failed before it reached
  // the transport.
  EXPECT_EQ(log.calls.size(), 1u);
}

}  // namespace
