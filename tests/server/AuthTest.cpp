// Logins, the lockout, sessions and the audit log over real HTTP.
#include "HttpClient.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace servertest {
namespace {

// Every test starts a TestServer of its own, some adjusting its DispatchConfig first, and calls it
// through HttpClient on the port it reports, so no test relies on another's refusals or sessions.
// A login's outcome is read from the answer's text, because a refusal also comes with status 200.
// The client carries its session from one call to the next, which the audit and expiry tests
// depend on.
const std::string kAccepted = "АВТОРИЗАЦИЯ ПРОЙДЕНА";

TEST(Auth, RightPasswordIsAcceptedOtherwiseARefusalTextNotAnError) {
  TestServer server;
  struct Case {
    std::string login, password;
    bool accepted;
  };
  // kLogin1 is refused only twice here, short of the five refusals that lock a login.
  const Case cases[] = {
      {kLogin1, kPassword1, true},   {kLogin1, "wrong", false},
      {kLogin1, kPassword2, false},  // another login's password
      {"nobody", kPassword1, false}, {"", "", false},
  };
  for (const auto& c : cases) {
    HttpClient client(server.port());
    const auto answer = client.auth(c.login, c.password);
    EXPECT_EQ(answer.status, 200u) << c.login << "/" << c.password;
    EXPECT_EQ(answer.result() == kAccepted, c.accepted) << c.login << "/" << c.password;
    // The comparison above would take an empty answer for a refusal; this rules that out.
    EXPECT_NE(answer.result(), "");
  }
}

TEST(Auth, FiveRefusalsLockThatLoginFromThatPeerOnly) {
  // The window is far longer than the test, so the refusals cannot age out between the calls.
  TestServer server([](server::DispatchConfig& c) { c.lockoutWindow = std::chrono::minutes(5); });
  HttpClient typo(server.port(), "127.0.0.1");
  for (int i = 0; i < 5; ++i) EXPECT_NE(typo.auth(kLogin1, "wrong").result(), kAccepted);
  // Now even the right password is refused from this peer, still with a refusal text.
  const auto locked = typo.auth(kLogin1, kPassword1);
  EXPECT_EQ(locked.status, 200u);
  EXPECT_NE(locked.result(), kAccepted);
  // Another login from the same peer and the same login from another peer are unaffected.
  EXPECT_EQ(typo.auth(kLogin2, kPassword2).result(), kAccepted);
  HttpClient operatorDesk(server.port(), "127.0.0.2");
  EXPECT_EQ(operatorDesk.auth(kLogin1, kPassword1).result(), kAccepted);
  // The answers only show that the login was not accepted; the audit log tells a lock from a wrong
  // password.
  EXPECT_NE(server.auditText().find(R"("outcome":"locked")"), std::string::npos);
}

TEST(Auth, SuccessBreaksTheRunOfRefusals) {
  TestServer server([](server::DispatchConfig& c) { c.lockoutWindow = std::chrono::minutes(5); });
  HttpClient client(server.port());
  for (int i = 0; i < 4; ++i) client.auth(kLogin1, "wrong");
  EXPECT_EQ(client.auth(kLogin1, kPassword1).result(), kAccepted);
  // Four and four make eight refusals. Were the count not restarted by the login between them, the
  // first of these would be the fifth and the last login would fail.
  for (int i = 0; i < 4; ++i) client.auth(kLogin1, "wrong");
  EXPECT_EQ(client.auth(kLogin1, kPassword1).result(), kAccepted);
}

TEST(Auth, AuditLogHasOneJsonLinePerCallAndNeverThePassword) {
  TestServer server([](server::DispatchConfig& c) { c.auditReads = true; });
  HttpClient client(server.port());
  client.auth(kLogin1, kPassword1);
  client.auth(kLogin1, "Wrong-Secret-77");
  client.read(kLogin1 + "/26244/0");
  client.call("TClass1", "Auth", {kLogin1, kPassword1});  // malformed: must not echo it

  const std::string audit = server.auditText();
  // Searched in the raw text, so the session lines skipped below are covered too.
  EXPECT_EQ(audit.find(kPassword1), std::string::npos);
  EXPECT_EQ(audit.find("Wrong-Secret-77"), std::string::npos);
  std::istringstream in(audit);
  std::vector<nlohmann::json> entries;
  for (std::string line; std::getline(in, line);) {
    // A line that is not JSON throws here and fails the test.
    auto entry = nlohmann::json::parse(line);
    if (entry["method"] != "session") entries.push_back(entry);  // session made: its own line
  }
  // Fatal on a mismatch, since the checks below index entries in the order of the calls.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["outcome"], "authorized");
  EXPECT_EQ(entries[0]["login"], kLogin1);
  EXPECT_EQ(entries[1]["outcome"], "refused");
  EXPECT_EQ(entries[2]["request"], kLogin1 + "/26244/0");
  EXPECT_EQ(entries[2]["kind"], 0);
  EXPECT_EQ(entries[3]["outcome"], "error");
  for (const auto& e : entries) {
    for (const char* field :
         {"time", "peer", "session", "login", "method", "outcome", "duration_ms"}) {
      EXPECT_TRUE(e.contains(field)) << field;
    }
    EXPECT_EQ(e["session"], entries[0]["session"]);  // the client kept its session
  }
}

TEST(Sessions, AWriteOnAnExpiredSessionAnswers403AReadGetsAFreshSession) {
  TestServer server(
      [](server::DispatchConfig& c) { c.sessionExpiry = std::chrono::milliseconds(300); });
  HttpClient client(server.port());
  const auto first = client.auth(kLogin1, kPassword1);
  EXPECT_NE(first.pragma.find("dssessionexpires=300"), std::string::npos);
  // More than twice the 300 ms expiry, to leave a margin for timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // Copied now, because later calls may replace client.session.
  const std::string old = client.session;
  const auto expired = client.sendReq(kLogin1 + "/26245/0", R"({"id":"0","resources":[]})", 1);
  EXPECT_EQ(expired.status, 403u);
  EXPECT_TRUE(expired.json().contains("SessionExpired"));

  // A read goes on, in a fresh anonymous session.
  for (const std::string& id : {old, std::string("not-a-session"), std::string()}) {
    client.session = id;
    EXPECT_EQ(client.read(kLogin1 + "/26244/0").status, 200u) << id;
    EXPECT_FALSE(client.session.empty());
    EXPECT_NE(client.session, id);
  }
}

}  // namespace
}  // namespace servertest
