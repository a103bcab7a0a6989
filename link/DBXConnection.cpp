/*
 * Hands out commands bound to this connection and forwards their calls to the transport, raising
 * LinkError before the transport is touched while open_ is false.
 */
#include "link/DBXConnection.h"

#include "link/LinkError.h"

namespace serverlink {

std::unique_ptr<DBXCommand> DBXConnection::CreateCommand() {
  // std::make_unique could not reach the private constructor; friendship covers this direct new.
  return std::unique_ptr<DBXCommand>(new DBXCommand(*this));
}

std::string DBXConnection::execute(const std::string& className, const std::string& methodName,
                                   const std::vector<MethodParam>& params) {
  if (!open_) throw LinkError("Соединение с сервером закрыто (connection closed)");
  return transport_.call(className, methodName, params);
}

}  // namespace serverlink
