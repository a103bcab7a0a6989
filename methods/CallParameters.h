#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace server {

// The positional parameters of a call body {"_parameters":[...]}, read without building a
// document: only what the three server methods take is kept.
struct CallParameters {
  enum class Kind { Text, Integer, Other };
  struct Element {
    Kind kind = Kind::Other;
    std::string text;       // when a text
    nlohmann::json number;  // when a whole number, as sent
  };
  bool shaped = false;  // valid JSON, an object, with "_parameters" an array
  std::size_t count = 0;
  Element elements[3];  // the first three
};

// Reads the body as the document parser would: the last "_parameters" wins, other members
// are skipped, anything that is not JSON leaves shaped false.
CallParameters readCallParameters(std::string_view body);

}  // namespace server
