#include "link/HttpTransport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "StubHttpServer.h"
#include "common/Asio.h"
#include "link/HttpAnswer.h"
#include "link/LinkError.h"

namespace {

using linktest::StubHttpServer;
using linktest::StubReply;
using serverlink::HttpTransport;
using serverlink::LinkError;
using serverlink::MethodParam;
using Kind = StubReply::Kind;

HttpTransport::Options quick() {
  HttpTransport::Options options;
  options.connectTimeout = std::chrono::milliseconds(2000);
  options.callTimeout = std::chrono::milliseconds(300);
  return options;
}

serverlink::Endpoint local(std::uint16_t port) { return {"127.0.0.1", port, "datasnap/"}; }

// The text of the LinkError that f raises.
template <class F>
std::string linkErrorOf(F&& f) {
  try {
    f();
  } catch (const LinkError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no LinkError";
  return {};
}

std::string sendReq(HttpTransport& t, const std::string& request) {
  return t.call("TSendRequest", "SendReq", {request, std::string(), 0});
}

TEST(HttpTransport, SpeaksTheWireProtocolAndKeepsTheSession) {
  StubHttpServer server([](int n) {
    StubReply reply;
    reply.body = nlohmann::json{{"result", {"ответ " + std::to_string(n)}}}.dump();
    if (n == 0) reply.pragma = "dssession=4711.2,dssessionexpires=43200000";
    return reply;
  });
  HttpTransport transport(quick());
  transport.open(local(server.port()));

  EXPECT_EQ(transport.call("TClass1", "Auth", {std::string("kotel1"), std::string("пароль"), 0}),
            "ответ 0");
  EXPECT_EQ(transport.sessionId(), "4711.2");
  EXPECT_EQ(transport.call("TGetResponse", "GetResp", {}), "ответ 1");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/datasnap/rest/TClass1/%22Auth%22/");
  EXPECT_EQ(seen[0].host, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(seen[0].contentType, "text/plain;charset=UTF-8");
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].pragma, "");
  // Texts as JSON strings, the kind as a number.
  EXPECT_EQ(nlohmann::json::parse(seen[0].body),
            nlohmann::json::parse(R"({"_parameters":["kotel1","пароль",0]})"));
  EXPECT_EQ(seen[1].target, "/datasnap/rest/TGetResponse/%22GetResp%22/");
  EXPECT_EQ(seen[1].pragma, "dssession=4711.2");
  EXPECT_EQ(seen[1].body, R"({"_parameters":[]})");
  EXPECT_EQ(server.connections(), 1);  // one kept-alive connection

  // Disconnecting forgets the session.
  transport.close();
  EXPECT_EQ(transport.sessionId(), "");
  transport.open(local(server.port()));
  sendReq(transport, "kotel1/26244/0");
  EXPECT_EQ(server.requests().at(2).pragma, "");
}

TEST(HttpTransport, ServerErrorsRaiseTheirTextAndTheLinkGoesOn) {
  StubHttpServer server([](int n) {
    StubReply reply;
    if (n == 0) reply = {Kind::Answer, 500, R"({"error":"Неверный текст запроса: \"abc\""})", ""};
    if (n == 1) reply.pragma = "dssession=77";
    if (n == 2) reply = {Kind::Answer, 403, R"({"SessionExpired":"Сеанс истёк"})", ""};
    if (n == 4) reply = {Kind::Answer, 404, "nope", ""};
    return reply;
  });
  HttpTransport transport(quick());
  transport.open(local(server.port()));

  EXPECT_EQ(linkErrorOf([&] { sendReq(transport, "abc"); }), "Неверный текст запроса: \"abc\"");
  EXPECT_EQ(sendReq(transport, "kotel1/26244/0"), "ok");
  EXPECT_EQ(transport.sessionId(), "77");
  EXPECT_EQ(linkErrorOf([&] { sendReq(transport, "kotel1/26244/0"); }), "Сеанс истёк");
  EXPECT_EQ(transport.sessionId(), "");  // an expired session is not sent again
  EXPECT_EQ(sendReq(transport, "kotel1/26244/0"), "ok");
  EXPECT_EQ(server.requests().at(3).pragma, "");
  EXPECT_NE(linkErrorOf([&] { sendReq(transport, "x"); }).find("HTTP 404"), std::string::npos);
  EXPECT_EQ(server.connections(), 1);
}

// How the transport copes with a peer that drops the kept-alive connection,
// by what the peer did with the second request of the connection.
struct DropCase {
  const char* name;
  Kind second;
  bool recovers;          // the call succeeds on a reopened connection
  const char* errorPart;  // otherwise: part of the error text
};

class PeerDrops : public testing::TestWithParam<DropCase> {};

TEST_P(PeerDrops, OnlyAnUnansweredStaleSocketIsReopened) {
  const DropCase& c = GetParam();
  StubHttpServer server([&](int n) {
    StubReply reply;
    // A peer closing an idle connection does so after the first answer; the
    // other drops meet the second request.
    if (c.second == Kind::AnswerThenClose ? n == 0 : n == 1) reply.kind = c.second;
    reply.body = nlohmann::json{{"result", {"answer " + std::to_string(n)}}}.dump();
    return reply;
  });
  HttpTransport transport(quick());
  transport.open(local(server.port()));
  EXPECT_EQ(sendReq(transport, "kotel1/26244/0"), "answer 0");
  if (c.second == Kind::AnswerThenClose) server.waitForClosed(1);  // idle, then closed by the peer

  if (c.recovers) {
    const std::string answer = sendReq(transport, "kotel1/26244/0");
    EXPECT_EQ(answer, "answer " + std::to_string(server.requests().size() - 1));
    EXPECT_EQ(server.connections(), 2);
  } else {
    const std::string text = linkErrorOf([&] { sendReq(transport, "kotel1/26244/0"); });
    EXPECT_NE(text.find(c.errorPart), std::string::npos) << text;
    EXPECT_EQ(server.requests().size(), 2u) << "the request was repeated";
    // The console stays connected: the next call opens a new socket.
    EXPECT_EQ(sendReq(transport, "kotel1/26244/0"), "answer 2");
  }
}

INSTANTIATE_TEST_SUITE_P(
    HttpTransport, PeerDrops,
    testing::Values(DropCase{"ClosedWhileIdle", Kind::AnswerThenClose, true, ""},
                    DropCase{"ClosedOnTheNextRequest", Kind::CloseUnanswered, true, ""},
                    DropCase{"ClosedInTheMiddleOfTheAnswer", Kind::HalfAnswerThenClose, false,
                             "127.0.0.1:"},
                    DropCase{"ResetInTheMiddleOfTheAnswer", Kind::HalfAnswerThenReset, false,
                             "разорвано (connection reset)"},
                    DropCase{"NeverAnswers", Kind::Silent, false, "не ответил за 0,3 с (timeout)"}),
    [](const testing::TestParamInfo<DropCase>& item) { return std::string(item.param.name); });

TEST(HttpTransport, UnreachableServersAreNamedInTheError) {
  // A port that nothing listens on.
  std::uint16_t closedPort = 0;
  {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closedPort = probe.local_endpoint().port();
  }
  HttpTransport transport(quick());
  const std::string where = "127.0.0.1:" + std::to_string(closedPort);
  EXPECT_EQ(linkErrorOf([&] { transport.open(local(closedPort)); }),
            "Сервер " + where + " отклонил соединение (connection refused)");
  EXPECT_EQ(linkErrorOf([&] {
              transport.open({"kaldora-no-such-host.invalid", 7575, "datasnap/"});
            }),
            "Сервер kaldora-no-such-host.invalid:7575 не найден (unknown host)");
  // A transport that failed to open does not call.
  EXPECT_THROW(sendReq(transport, "x"), LinkError);
}

TEST(HttpTransport, AServerThatGoesAwayWhileConnectedIsReportedOnTheNextCall) {
  HttpTransport transport(quick());
  std::uint16_t port = 0;
  {
    StubHttpServer server([](int) {
      StubReply reply;
      reply.kind = Kind::AnswerThenClose;
      return reply;
    });
    port = server.port();
    transport.open(local(port));
    EXPECT_EQ(sendReq(transport, "kotel1/26244/0"), "ok");
    server.waitForClosed(1);
  }
  // The reopen attempt finds nobody listening.
  EXPECT_NE(linkErrorOf([&] {
              sendReq(transport, "kotel1/26244/0");
            }).find("отклонил соединение (connection refused)"),
            std::string::npos);
}

// Answers no dispatch server sends: each is refused with a text, nothing of
// it reaches the caller, and the next call goes out on a fresh connection.
TEST(HttpTransport, MalformedAndOverlongAnswersAreRefused) {
  // Over the cap, and under the 8 MiB the transport once took.
  const std::string huge(3 * 1024 * 1024, 'x');
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + huge.substr(0, 0x100000) + "\r\n";
  chunked += "0\r\n\r\n";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string raw;
    std::string error;
  };
  const std::string tooLong = "слишком длинный ответ (более 1024 КБ)";
  const Case cases[] = {
      {"3 MiB with a length", head + "Content-Length: 3145728\r\n\r\n" + huge, tooLong},
      // Refused from the header alone: the body reader must not reserve 5 TB for it.
      {"5 TB declared", head + "Content-Length: 5000000000005\r\n\r\n{\"result\":[\"x\"]}",
       tooLong},
      {"3 MiB chunked", chunked, tooLong},
      {"3 MiB until the connection ends", head + "Connection: close\r\n\r\n" + huge, tooLong},
      {"a result that is not UTF-8", head + "Content-Length: 17\r\n\r\n{\"result\":[\"\xFF\xFE\"]}",
       "(no result text)"},
      {"truncated JSON", head + "Content-Length: 16\r\n\r\n{\"result\":[\"abc\"",
       "(no result text)"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "не по протоколу HTTP"},
  };
  for (const Case& c : cases) {
    StubHttpServer server([&](int n) {
      StubReply reply;
      if (n == 0) {
        reply.kind = Kind::Raw;
        reply.body = c.raw;
      }
      return reply;
    });
    HttpTransport::Options options = quick();
    options.callTimeout = std::chrono::seconds(10);  // megabytes through ASan on a busy machine
    HttpTransport transport(options);
    transport.open(local(server.port()));
    const std::string error = linkErrorOf([&] { sendReq(transport, "kotel1/26244/0"); });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(sendReq(transport, "kotel1/26244/0"), "ok") << c.name;
  }
}

// The server's usual answer is read without the JSON parser: every body must give what the
// parser gives, and a body the parser refuses stays refused.
TEST(AnswerResult, ReadsTheResultTextAsTheJsonParserDoes) {
  const std::string bodies[] = {
      R"({"result":[""]})",
      R"({"result":["{\n    \"status\": \"CONTENT\",\n    \"a\\b\": 1\n}"]})",
      R"({"result":["tab\there\r\b\f\/ end"]})",
      R"({"result":["\u041a\u043e\u0442\u0435\u043b"]})",
      "{\"result\":[\"Котельная\"]}",
      R"({"result":["first","second"]})",
      R"({"result":["ends in a quote\""]})",
      R"({ "result" : [ "spaced" ] })",
  };
  for (const std::string& body : bodies) {
    const std::string expected = nlohmann::json::parse(body)["result"][0].get<std::string>();
    EXPECT_EQ(serverlink::answerResult({200, "OK", "", body}, "here"), expected) << body;
  }
  const std::string refused[] = {
      "{\"result\":[\"\xFF\xFE\"]}",
      "{\"result\":[\"raw\nline\"]}",
      R"({"result":["bad \q escape"]})",
      R"({"result":["unterminated\"]})",
      R"({"result":[1]})",
  };
  for (const std::string& body : refused) {
    const std::string error = linkErrorOf([&] {
      serverlink::answerResult({200, "OK", "", body}, "here");
    });
    EXPECT_NE(error.find("(no result text)"), std::string::npos) << body << ": " << error;
  }
}

}  // namespace
