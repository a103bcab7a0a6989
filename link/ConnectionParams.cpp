/*
 * Keeps an ordered list of "name=value" strings that can be reached by position or by name.
 * Lookups by name go through findEntry, and access by index is checked by checkIndex first.
 */
#include "link/ConnectionParams.h"

#include "kit/Errors.h"

namespace serverlink {
namespace {

// The first "name=..." entry of entries, const or not.
template <class Entries>
auto findEntry(Entries& entries, std::string_view name) {
  auto it = entries.begin();
  for (; it != entries.end(); ++it) {
    const std::size_t eq = it->find('=');
    // The name must match exactly, including case, up to the first '='. Entries without '=' are
    // skipped.
    if (eq != std::string::npos && std::string_view(*it).substr(0, eq) == name) break;
  }
  return it;
}

}  // namespace

// The order matters to callers that use indexes: "HostName=" has to stay at index 5.
ConnectionParams::ConnectionParams()
    : entries_{"DriverUnit=Data.DBXDataSnap", "Port=7575", "CommunicationProtocol=tcp/ip",
               "DatasnapContext=datasnap/",
               // Names a driver loader for managed platforms; nothing reads it.
               "DriverAssemblyLoader=none", "HostName="} {}

const std::string& ConnectionParams::get(std::size_t index) const {
  checkIndex(index);
  return entries_[index];
}

void ConnectionParams::remove(std::size_t index) {
  checkIndex(index);
  // Later entries move down by one, so indexes held by a caller may now name other entries.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ConnectionParams::add(std::string entry) { entries_.push_back(std::move(entry)); }

std::string ConnectionParams::value(std::string_view name) const {
  const auto it = findEntry(entries_, name);
  // Skips the name and its '='. A missing entry and one with an empty value look the same to the
  // caller.
  return it == entries_.end() ? std::string() : it->substr(name.size() + 1);
}

void ConnectionParams::setValue(std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  const auto it = findEntry(entries_, name);
  if (it == entries_.end()) {
    entries_.push_back(std::move(entry));
  } else {
    *it = std::move(entry);
  }
}

void ConnectionParams::checkIndex(std::size_t index) const {
  // The index is unsigned, so a negative number converted to it becomes huge and is refused here.
  if (index >= entries_.size()) {
    throw kit::listIndexError(static_cast<long long>(index));
  }
}

}  // namespace serverlink
