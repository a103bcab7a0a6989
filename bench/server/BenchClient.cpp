/*
 * Plays one console against the server: after a start delay it connects, logs in if the plan has a
 * password, then repeats read calls until the stop time, adding times and counts to a Tally it
 * does not own. Each asynchronous step starts the next from its handler, and the handlers hold a
 * shared_ptr to the client, so it lives while an operation is pending and ends when a handler
 * starts nothing new. The same request object is sent again and again; only its target, body and
 * session header change between calls.
 */
#include "BenchClient.h"

#include <nlohmann/json.hpp>

#include "controller/Decode.h"

namespace bench {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {
// Longer than the console's 10 s so that a slow answer is measured, not cut off.
constexpr std::chrono::seconds kCallTimeout{30};
constexpr std::chrono::seconds kConsoleLimit{10};
constexpr int kLiveReadings = 26244;
constexpr int kClock = 26243;
}  // namespace

BenchClient::BenchClient(net::io_context& ioc, ClientPlan plan, Tally& tally)
    : stream_(ioc), timer_(ioc), plan_(std::move(plan)), tally_(tally) {
  request_ = {http::verb::post, "/datasnap/rest/TSendRequest/%22SendReq%22/", 11};
  request_.set(http::field::host, "127.0.0.1");
  request_.set(http::field::content_type, "text/plain;charset=UTF-8");
  request_.set(http::field::accept, "application/json");
  if (plan_.password.empty()) {
    setRead(kLiveReadings);
  } else {
    setLogin();
  }
}

void BenchClient::setLogin() {
  loggingIn_ = true;
  request_.target("/datasnap/rest/TClass1/%22Auth%22/");
  request_.body() = nlohmann::json{{"_parameters", {plan_.login, plan_.password, 0}}}.dump();
  // Recomputes Content-Length for the new body; without it the request would go out with the
  // length of the previous one.
  request_.prepare_payload();
}

void BenchClient::setRead(int object) {
  object_ = object;
  request_.target("/datasnap/rest/TSendRequest/%22SendReq%22/");
  // The single pair with a string key becomes a JSON object, the three inner values an array.
  // Login "op" and object 26244 give the first parameter "op/26244/0".
  request_.body() =
      nlohmann::json{{"_parameters", {plan_.login + "/" + std::to_string(object) + "/0", "", 0}}}
          .dump();
  request_.prepare_payload();
}

// Reads the answer still held in parser_, so it must run before on_write replaces the parser for
// the next call. Malformed JSON yields a discarded value instead of an exception and ends as
// false, like a missing or non-string result.
bool BenchClient::clockAsked() const {
  const auto json = nlohmann::json::parse(parser_->get().body(), nullptr, false);
  if (!json.is_object() || !json.contains("result") || !json["result"].is_array() ||
      json["result"].empty() || !json["result"][0].is_string()) {
    return false;
  }
  const auto live = controller::decodeLive(json["result"][0].get<std::string>());
  return live && live->clockAsked;
}

void BenchClient::start() {
  timer_.expires_after(plan_.startDelay);
  timer_.async_wait([self = shared_from_this()](beast::error_code) { self->do_connect(); });
}

void BenchClient::do_connect() {
  sent_ = Clock::now();
  stream_.expires_after(kCallTimeout);
  if (!plan_.from.empty()) {
    beast::error_code ec;
    auto& socket = stream_.socket();
    // Opening an already open socket fails, so a reconnect closes the old one first. The bind
    // needs an open socket and must precede the connect; port 0 leaves the port to the system.
    if (socket.is_open()) socket.close(ec);
    socket.open(net::ip::tcp::v4(), ec);
    if (!ec) socket.bind({net::ip::make_address(plan_.from), 0}, ec);
    if (ec) return fail();
  }
  stream_.async_connect(plan_.server,
                        beast::bind_front_handler(&BenchClient::on_connect, shared_from_this()));
}

void BenchClient::on_connect(beast::error_code ec) {
  if (ec) return fail();
  stream_.socket().set_option(net::ip::tcp::no_delay(true), ec);
  // sent_ still holds the time from do_connect, so a 3 ms connect and a 5 ms exchange count as 8
  // ms. Otherwise the connect only goes to noteWait and do_call restarts the time.
  if (plan_.reconnect) return do_call(false);
  noteWait(Clock::now() - sent_);
  do_call();
}

void BenchClient::do_call(bool timed) {
  if (Clock::now() >= plan_.stopAt) return;
  if (timed) sent_ = Clock::now();
  stream_.expires_after(kCallTimeout);
  http::async_write(stream_, request_,
                    beast::bind_front_handler(&BenchClient::on_write, shared_from_this()));
}

void BenchClient::on_write(beast::error_code ec, std::size_t) {
  if (ec) return fail();
  // A parser takes one message only, so every answer needs a fresh one. buffer_ stays, since a
  // read may leave bytes in it beyond the message.
  parser_.emplace();
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&BenchClient::on_read, shared_from_this()));
}

void BenchClient::on_read(beast::error_code ec, std::size_t) {
  if (ec || parser_->get().result() != http::status::ok) return fail();
  const auto now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - sent_).count();
  if (loggingIn_) {
    tally_.loginMs.push_back(ms);
    if (parser_->get().body().find("АВТОРИЗАЦИЯ ПРОЙДЕНА") == std::string::npos ||
        parser_->get().body().find("НЕ ПРОЙДЕНА") != std::string::npos) {
      // Refused or busy: this console shows it and reads nothing.
      if (tally_.loginsRefused++ == 0) tally_.firstRefusal = parser_->get().body();
      return;
    }
  } else if (now >= plan_.measureFrom && now < plan_.stopAt) {
    tally_.latencyMs.push_back(ms);
  }
  noteWait(now - sent_);
  // Keep the session the server named, as the console does.
  if (!request_.count(http::field::pragma)) {
    // Cuts at the first comma: "a=1,b=2" is kept as "a=1". With no comma, end is npos and substr
    // takes the whole value.
    const std::string pragma(parser_->get()[http::field::pragma]);
    const auto end = pragma.find(',');
    request_.set(http::field::pragma, pragma.substr(0, end));
  }
  if (loggingIn_) {
    loggingIn_ = false;
    setRead(kLiveReadings);
  } else if (plan_.clockWhenAsked) {
    if (object_ == kClock) {
      setRead(kLiveReadings);
    } else if (clockAsked()) {
      ++tally_.clockReads;
      setRead(kClock);
    }
  }
  if (plan_.reconnect) {
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }
  // sent_ is set again when the next call or connect begins, so the pause never enters a latency.
  if (plan_.pause == Clock::duration{}) return plan_.reconnect ? do_connect() : do_call();
  timer_.expires_after(plan_.pause);
  timer_.async_wait([self = shared_from_this()](beast::error_code) {
    self->plan_.reconnect ? self->do_connect() : self->do_call();
  });
}

// Starts no further operation, so one failure ends this client. The 11 s passed on exceed the 10 s
// limit, which also counts the client as slow, however quickly the failure came.
void BenchClient::fail() {
  if (Clock::now() < plan_.stopAt) ++tally_.errors;
  noteWait(kConsoleLimit + std::chrono::seconds(1));
}

void BenchClient::noteWait(Clock::duration waited) {
  if (!slow_ && waited > kConsoleLimit) {
    slow_ = true;
    ++tally_.slowConsoles;
  }
}

}  // namespace bench
