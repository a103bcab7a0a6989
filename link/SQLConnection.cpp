/*
 * Turns the textual connection parameters into an endpoint and keeps the transport in step with
 * one flag, held in the DBX connection, that stands for the connected state. Parameters are read
 * only on opening, so a later change takes effect at the next open. Closing runs through the same
 * setter, also from the destructor.
 */
#include "link/SQLConnection.h"

#include <charconv>

#include "link/HttpTransport.h"
#include "link/LinkError.h"

namespace serverlink {

SQLConnection::SQLConnection(std::unique_ptr<Transport> transport)
    : transport_(transport ? std::move(transport) : std::make_unique<HttpTransport>()),
      dbx_(*transport_) {}

SQLConnection::~SQLConnection() { setConnected(false); }

void SQLConnection::setConnected(bool value) {
  if (value == connected()) return;
  if (value) {
    // May raise; the flag is set only afterwards, so a failed open leaves the state disconnected.
    transport_->open(endpoint());
    dbx_.open_ = true;
  } else {
    dbx_.open_ = false;
    transport_->close();
  }
}

Endpoint SQLConnection::endpoint() const {
  Endpoint result;
  result.host = params_.value("HostName");
  const std::string port = params_.value("Port");
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Checked before the narrowing below, where 65537 would become port 1. Empty text, a sign,
  // spaces or trailing characters, as in "7575x", are refused too.
  if (error != std::errc{} || end != port.data() + port.size() || number == 0 || number > 65535) {
    throw LinkError("Неверный порт сервера в параметрах соединения: \"" + port + "\"");
  }
  result.port = static_cast<std::uint16_t>(number);
  result.context = params_.value("DatasnapContext");
  // tcp/ip is plain HTTP; https is TLS, never given up for plain.
  const std::string protocol = params_.value("CommunicationProtocol");
  if (protocol == "https") {
    result.tls = true;
  } else if (!protocol.empty() && protocol != "tcp/ip") {
    throw LinkError("Неизвестный протокол связи в параметрах соединения: \"" + protocol + "\"");
  }
  return result;
}

}  // namespace serverlink
