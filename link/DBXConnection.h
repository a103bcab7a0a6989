#pragma once
// The open link of an SQLConnection as the command layer sees it: it creates
// server-method commands and runs them through the transport. It lives as
// long as its SQLConnection, so a command outliving a disconnect fails
// cleanly instead of touching freed memory.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "link/DBXCommand.h"
#include "link/Transport.h"

namespace serverlink {

class DBXConnection {
 public:
  explicit DBXConnection(Transport& transport) : transport_(transport) {}
  DBXConnection(const DBXConnection&) = delete;
  DBXConnection& operator=(const DBXConnection&) = delete;

  std::unique_ptr<DBXCommand> CreateCommand();

  // How many commands were prepared on this connection since it was made;
  // every proxy prepares its command once, at its first call.
  std::size_t prepareCount() const { return prepareCount_; }

 private:
  friend class DBXCommand;
  friend class SQLConnection;

  void notePrepared() { ++prepareCount_; }
  std::string execute(const std::string& className, const std::string& methodName,
                      const std::vector<MethodParam>& params);

  Transport& transport_;
  bool open_ = false;  // kept by the owning SQLConnection
  std::size_t prepareCount_ = 0;
};

}  // namespace serverlink
