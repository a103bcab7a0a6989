#pragma once
// The connection's parameter list: "Name=Value" entries in a fixed order.
// The connect toggle replaces the host name by deleting the entry at index 5
// and appending a new one, so positions matter, not only names.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace serverlink {

class ConnectionParams {
 public:
  // The six default entries; the host name is the sixth and starts empty.
  ConnectionParams();

  std::size_t count() const { return entries_.size(); }
  // Entry at index; raises kit::EListError outside 0..count()-1.
  const std::string& get(std::size_t index) const;
  // Removes the entry at index; raises kit::EListError outside 0..count()-1.
  void remove(std::size_t index);
  void add(std::string entry);
  // The text after "name=" of the first entry with that name, or "".
  std::string value(std::string_view name) const;
  // Replaces the value of the first entry with that name in place, or
  // appends "name=value" when there is none.
  void setValue(std::string_view name, std::string_view value);

 private:
  void checkIndex(std::size_t index) const;

  std::vector<std::string> entries_;
};

}  // namespace serverlink
