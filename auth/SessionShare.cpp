#include "auth/SessionShare.h"

#include <sodium.h>

namespace server {

SessionShare::Digest SessionShare::digestOf(const std::string& id) {
  Digest digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(id.data()), id.size());
  return digest;
}

}  // namespace server
