/*
 * Turns typed calls into server-method commands and hands back their text results. Each proxy
 * checks its connection on construction, then goes through commandFor, sets its inputs by
 * position, executes and reads the parameter just after the inputs. The connection is borrowed and
 * must outlive the proxy, while the command belongs to the proxy.
 */
#include "link/DSClient1.h"

#include "kit/Errors.h"

namespace serverlink {
namespace {

// Runs inside the constructors' initializer lists, so a proxy with a null connection never comes
// into being and the methods can dereference connection_ unchecked.
DBXConnection* checked(DBXConnection* connection) {
  if (connection == nullptr) {
    throw kit::EInvalidOperation(
        "Connection cannot be nil.  Make sure the connection has been opened.");
  }
  return connection;
}

// Creates and prepares the proxy's command at its first call only.
DBXCommand& commandFor(DBXConnection& connection, std::unique_ptr<DBXCommand>& command,
                       const char* text) {
  if (!command) {
    auto created = connection.CreateCommand();
    created->setCommandType(kServerMethodCommandType);
    created->setText(text);
    created->Prepare();
    // Stored only after Prepare has succeeded: if a step above raises, command stays null and the
    // next call starts over instead of reusing a half-made command.
    command = std::move(created);
  }
  return *command;
}

}  // namespace

TClass1Client::TClass1Client(DBXConnection* connection) : connection_(checked(connection)) {}
TClass1Client::~TClass1Client() = default;

std::string TClass1Client::Auth(const std::string& login, const std::string& password,
                                std::int32_t kind) {
  DBXCommand& command = commandFor(*connection_, command_, "TClass1.Auth");
  command.Parameter(0).Value().SetWideString(login);
  command.Parameter(1).Value().SetWideString(password);
  command.Parameter(2).Value().SetInt32(kind);
  command.ExecuteUpdate();
  // Inputs fill positions 0 to 2, so the result is at 3; a result that is not a text raises here.
  return command.Parameter(3).Value().GetWideString();
}

TSendRequestClient::TSendRequestClient(DBXConnection* connection)
    : connection_(checked(connection)) {}
TSendRequestClient::~TSendRequestClient() = default;

std::string TSendRequestClient::SendReq(const std::string& request, const std::string& body,
                                        std::int32_t kind) {
  DBXCommand& command = commandFor(*connection_, command_, "TSendRequest.SendReq");
  command.Parameter(0).Value().SetWideString(request);
  command.Parameter(1).Value().SetWideString(body);
  command.Parameter(2).Value().SetInt32(kind);
  command.ExecuteUpdate();
  return command.Parameter(3).Value().GetWideString();
}

TGetResponseClient::TGetResponseClient(DBXConnection* connection)
    : connection_(checked(connection)) {}
TGetResponseClient::~TGetResponseClient() = default;

std::string TGetResponseClient::GetResp() {
  DBXCommand& command = commandFor(*connection_, command_, "TGetResponse.GetResp");
  // With no inputs set, the result lands at position 0.
  command.ExecuteUpdate();
  return command.Parameter(0).Value().GetWideString();
}

}  // namespace serverlink
