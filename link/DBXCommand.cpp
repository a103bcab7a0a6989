/*
 * Runs a server method through the connection and holds its parameters and result. Set the text,
 * call Prepare to split it into class and method, fill the parameters from position 0, then call
 * ExecuteUpdate. The result lands in the parameter just after the last input. The input_ flag
 * tells values set by the caller from results.
 */
#include "link/DBXCommand.h"

#include <vector>

#include "kit/Errors.h"
#include "link/DBXConnection.h"

namespace serverlink {

void DBXValue::SetWideString(std::string value) {
  value_ = std::move(value);
  input_ = true;
}

void DBXValue::SetInt32(std::int32_t value) {
  value_ = value;
  input_ = true;
}

// No conversion takes place: a stored integer raises an error here, as text does in GetInt32.
const std::string& DBXValue::GetWideString() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  throw kit::EInvalidOperation("Parameter value is not a string");
}

std::int32_t DBXValue::GetInt32() const {
  if (const auto* number = std::get_if<std::int32_t>(&value_)) return *number;
  throw kit::EInvalidOperation("Parameter value is not an integer");
}

void DBXCommand::setText(std::string text) {
  text_ = std::move(text);
  // The class and method names still belong to the old text, so Prepare must run again before
  // ExecuteUpdate.
  prepared_ = false;
}

void DBXCommand::Prepare() {
  if (commandType_ != kServerMethodCommandType) {
    throw kit::EInvalidOperation("Unsupported command type: \"" + commandType_ + "\"");
  }
  const std::size_t dot = text_.find('.');
  // Requires exactly one dot with text on both sides: "A.B" passes, while "A", ".B", "A." and
  // "A.B.C" are refused.
  if (dot == std::string::npos || dot == 0 || dot + 1 == text_.size() ||
      text_.find('.', dot + 1) != std::string::npos) {
    throw kit::EInvalidOperation("Server method name must be Class.Method: \"" + text_ + "\"");
  }
  className_ = text_.substr(0, dot);
  methodName_ = text_.substr(dot + 1);
  prepared_ = true;
  connection_.notePrepared();
}

DBXParameter& DBXCommand::Parameter(std::size_t position) {
  // Creates the position on demand, along with any before it that do not exist yet.
  if (position >= parameters_.size()) parameters_.resize(position + 1);
  return parameters_[position];
}

void DBXCommand::ExecuteUpdate() {
  if (!prepared_) throw kit::EInvalidOperation("Command is not prepared: \"" + text_ + "\"");

  std::vector<MethodParam> inputs;
  std::size_t position = 0;
  for (; position < parameters_.size() && parameters_[position].Value().input_; ++position) {
    const auto& value = parameters_[position].Value().value_;
    if (const auto* text = std::get_if<std::string>(&value)) {
      inputs.emplace_back(*text);
    } else {
      inputs.emplace_back(std::get<std::int32_t>(value));
    }
  }
  // Inputs must be contiguous: with 0 and 2 set but not 1, the error names parameter 1 and nothing
  // is sent.
  for (std::size_t later = position; later < parameters_.size(); ++later) {
    if (parameters_[later].Value().input_) {
      throw kit::EInvalidOperation("Parameter " + std::to_string(position) + " of \"" + text_ +
                                   "\" is not set");
    }
  }

  std::string result = connection_.execute(className_, methodName_, inputs);
  DBXValue& out = Parameter(position).Value();
  out.value_ = std::move(result);
  // Without this, running the command again would send the previous result as one more input.
  out.input_ = false;
}

}  // namespace serverlink
