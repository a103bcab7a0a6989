/*
 * Tests the connection's parameter list and its open and closed states over a fake transport.
 * Parameters are edited first and take effect in setConnected(true), which hands host, port and
 * context to the transport, where `log.opens` records them. After a failed open or a close,
 * connected() is false and DBXConnection() is null.
 */
#include "link/SQLConnection.h"

#include <gtest/gtest.h>

#include <memory>

#include "FakeTransport.h"
#include "kit/Errors.h"
#include "link/LinkError.h"

namespace {

using serverlink::SQLConnection;

class SQLConnectionTest : public testing::Test, protected linktest::FakeConnection {};

TEST_F(SQLConnectionTest, StartsClosedWithTheSixDefaultParameters) {
  EXPECT_EQ(connection->driverName(), "DataSnap");
  EXPECT_FALSE(connection->connected());
  const auto& params = connection->Params();
  ASSERT_EQ(params.count(), 6u);
  EXPECT_EQ(params.get(0), "DriverUnit=Data.DBXDataSnap");
  EXPECT_EQ(params.get(1), "Port=7575");
  EXPECT_EQ(params.get(2), "CommunicationProtocol=tcp/ip");
  EXPECT_EQ(params.get(3), "DatasnapContext=datasnap/");
  EXPECT_EQ(params.get(5), "HostName=");
  // Valid indexes run from 0 to count() - 1, so 6 is the first one out of range.
  EXPECT_THROW(params.get(6), kit::EListError);
}

TEST_F(SQLConnectionTest, ReplacingTheHostNameKeepsSixEntriesAndIsUsedOnOpen) {
  auto& params = connection->Params();
  for (const char* host : {"first.example", "dispatch.local"}) {
    // With six entries the host name is last, so removing index 5 and adding puts the new one back
    // at 5. The count goes 6, 5, 6, 5, 6 over the two rounds, and the second host wins.
    params.remove(5);
    params.add(std::string("HostName=") + host);
  }
  ASSERT_EQ(params.count(), 6u);
  EXPECT_EQ(params.get(5), "HostName=dispatch.local");

  connection->setConnected(true);
  EXPECT_TRUE(connection->connected());
  ASSERT_EQ(log.opens.size(), 1u);
  EXPECT_EQ(log.opens[0].host, "dispatch.local");
  EXPECT_EQ(log.opens[0].port, 7575);
  EXPECT_EQ(log.opens[0].context, "datasnap/");

  connection->setConnected(true);  // already open: nothing happens
  EXPECT_EQ(log.opens.size(), 1u);
  connection->setConnected(false);
  EXPECT_FALSE(connection->connected());
  EXPECT_EQ(connection->DBXConnection(), nullptr);
  EXPECT_EQ(log.closes, 1);
  EXPECT_THROW(params.remove(6), kit::EListError);

  // Setting a value by name keeps the entry in its place.
  params.setValue("Port", "7600");
  EXPECT_EQ(params.get(1), "Port=7600");
  EXPECT_EQ(params.count(), 6u);
}

TEST_F(SQLConnectionTest, AFailedOpenRaisesAndStaysClosed) {
  transport->failOpen = [] {
    throw serverlink::LinkError("Сервер x:7575 не найден (unknown host)");
  };
  EXPECT_THROW(connection->setConnected(true), serverlink::LinkError);
  EXPECT_FALSE(connection->connected());
  EXPECT_EQ(connection->DBXConnection(), nullptr);
}

TEST_F(SQLConnectionTest, ABadPortIsReportedWithoutConnecting) {
  auto& params = connection->Params();
  params.remove(1);
  // The new entry goes to the end, leaving HostName at index 4. "75x" starts with digits on
  // purpose: a parser that stops at the first other character would accept it as 75.
  params.add("Port=75x");
  EXPECT_THROW(connection->setConnected(true), serverlink::LinkError);
  // An empty log shows the port was rejected before the transport was asked to open.
  EXPECT_TRUE(log.opens.empty());
}

}  // namespace
