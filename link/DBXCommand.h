#pragma once
// A server-method command on a DBX connection: created by the connection,
// given its type and text ("TSendRequest.SendReq"), prepared once, then
// executed any number of times with fresh positional inputs. The inputs are
// the leading parameters the caller set; the method's text result lands in
// the parameter right after them (position 3 for three inputs, 0 for none).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>

namespace serverlink {

class DBXConnection;

inline constexpr const char* kServerMethodCommandType = "DataSnap.ServerMethod";

// A parameter's value: empty, a wide string (UTF-8 here) or a 32-bit integer.
class DBXValue {
 public:
  void SetWideString(std::string value);
  void SetInt32(std::int32_t value);
  // Raises kit::EInvalidOperation unless the value is a text.
  const std::string& GetWideString() const;
  // Raises kit::EInvalidOperation unless the value is an integer.
  std::int32_t GetInt32() const;

 private:
  friend class DBXCommand;
  std::variant<std::monostate, std::string, std::int32_t> value_;
  bool input_ = false;  // set by the caller, as opposed to the method's result
};

class DBXParameter {
 public:
  DBXValue& Value() { return value_; }
  const DBXValue& Value() const { return value_; }

 private:
  DBXValue value_;
};

class DBXCommand {
 public:
  DBXCommand(const DBXCommand&) = delete;
  DBXCommand& operator=(const DBXCommand&) = delete;

  void setCommandType(std::string type) { commandType_ = std::move(type); }
  const std::string& commandType() const { return commandType_; }
  void setText(std::string text);
  const std::string& text() const { return text_; }

  // Checks the type and the "Class.Method" text; raises
  // kit::EInvalidOperation when either is unusable.
  void Prepare();
  bool prepared() const { return prepared_; }

  // The parameter at a position, created empty when it does not exist yet.
  DBXParameter& Parameter(std::size_t position);

  // One blocking call of the method; raises whatever the link raises.
  void ExecuteUpdate();

 private:
  friend class DBXConnection;
  explicit DBXCommand(DBXConnection& connection) : connection_(connection) {}

  DBXConnection& connection_;
  std::string commandType_;
  std::string text_;
  std::string className_;
  std::string methodName_;
  bool prepared_ = false;
  std::deque<DBXParameter> parameters_;  // deque: references stay valid as it grows
};

}  // namespace serverlink
