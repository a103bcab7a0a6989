// The dispatch server's request handling from raw bytes, as a connection receives them: the
// HTTP parser with the server's limits, then the three methods with their bodies, request
// texts, write bodies and session headers. "dssession=@" stands for the session the previous
// input was given, so that inputs can reach an authorized session (the fuzz build's password
// stand-in accepts "fuzz-password").
#include "audit/AuditLog.h"
#include "auth/AuthLimiter.h"
#include "auth/AuthVerifier.h"
#include "auth/SessionStore.h"
#include "auth/UserStore.h"
#include "methods/DispatchService.h"
#include "sim/Simulator.h"
#include "simserve/SimGateway.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>

namespace {

using namespace server;

std::filesystem::path usersFile() {
  char dir[] = "/tmp/kaldora-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  const auto path = std::filesystem::path(dir) / "users";
  std::ofstream(path) << "k1 $argon2id$v=19$m=65536,t=2,p=1$hXqfaPUvzSz0xWzZ7QkgGA$"
                         "Ic2bTxdtitQGMsk36dnpNHb/p1ipxfZRvcCQDfuz2GA\n";
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return path;
}

struct Fixture {
  Fixture() : users((initSodium(), UserStore::load(usersFile()))) { config.auditReads = true; }

  DispatchConfig config;
  UserStore users;
  sim::Simulator simulator{{"k1"}};
  SimGateway gateway{simulator};
  // Entries are formatted and written as in the server, to a sink that never fills.
  AuditLog audit{"/dev/null", 65536};
  // Anonymous sessions end at once, so that millions of inputs do not fill the store.
  SessionStore sessions{{std::chrono::milliseconds(0), std::chrono::hours(1), 100000, 256, 1024}};
  AuthLimiter limiter{5, std::chrono::seconds(30)};
  AuthVerifier verifier{1, 8, 128};
  DispatchService service{config, users, gateway, sessions, limiter, audit, verifier};
  std::string lastSession;
};

// Parses like HttpSession: the same limits; empty when the bytes are no complete request.
std::optional<Request> parse(const std::uint8_t* data, std::size_t size) {
  const HttpLimits limits;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.headerLimit));
  parser.body_limit(limits.bodyLimit);
  parser.eager(true);
  beast::error_code ec;
  net::const_buffer rest(data, size);
  while (!parser.is_done() && rest.size() > 0) {
    const auto used = parser.put(rest, ec);
    if (ec == http::error::need_more) {
      ec = {};
      if (used == 0) break;
    }
    if (ec) return std::nullopt;
    rest += used;
  }
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return std::nullopt;
  }
  return parser.release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  auto request = parse(data, size);
  if (!request) return 0;
  if ((*request)[http::field::pragma] == "dssession=@") {
    request->set(http::field::pragma, "dssession=" + fixture.lastSession);
  }
  auto answered = std::make_shared<std::promise<Response>>();
  auto future = answered->get_future();
  fixture.service.handle(
      std::move(*request), tcp::endpoint(net::ip::make_address("127.0.0.1"), 4000),
      [answered](Response response) { answered->set_value(std::move(response)); },
      [] { return true; });
  // Logins are answered from the verifier thread; an unanswered call is a finding.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::cerr << "a call was never answered\n";
    std::abort();
  }
  const Response response = future.get();
  const auto pragma = std::string(toStd(response[http::field::pragma]));
  if (const auto start = pragma.find("dssession="); start != std::string::npos) {
    fixture.lastSession = pragma.substr(start + 10, pragma.find(',', start) - start - 10);
  }
  fixture.sessions.sweep();
  return 0;
}
