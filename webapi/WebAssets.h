#pragma once
#include <string_view>

namespace server {

// A file of the web overview's front end, built into the server.
struct WebAsset {
  std::string_view contentType;
  std::string_view body;
};

// The file served at path ("/" is the page itself); null when there is none.
const WebAsset* findWebAsset(std::string_view path);

}  // namespace server
