// The users file: any text either loads or is refused with a runtime_error naming the line.
#include "auth/UserStore.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    server::UserStore::parse(std::string_view(reinterpret_cast<const char*>(data), size), "users");
  } catch (const std::runtime_error&) {
    // refused with a message: the expected outcome for a bad file
  }
  return 0;
}
