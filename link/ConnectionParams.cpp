#include "link/ConnectionParams.h"

#include "kit/Errors.h"

namespace serverlink {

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
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ConnectionParams::add(std::string entry) { entries_.push_back(std::move(entry)); }

std::string ConnectionParams::value(std::string_view name) const {
  for (const std::string& entry : entries_) {
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos && std::string_view(entry).substr(0, eq) == name) {
      return entry.substr(eq + 1);
    }
  }
  return {};
}

void ConnectionParams::checkIndex(std::size_t index) const {
  if (index >= entries_.size()) {
    throw kit::EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
}

}  // namespace serverlink
