/*
 * Turns a session id into the digest the share knows it by, and a digest into text.
 */
#include "auth/SessionShare.h"

#include <sodium.h>

namespace server {

SessionShare::Digest SessionShare::digestOf(const std::string& id) {
  Digest digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(id.data()), id.size());
  return digest;
}

std::string SessionShare::hexOf(const Digest& digest) {
  // One more for the terminating zero.
  char hex[2 * std::tuple_size_v<Digest> + 1];
  sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
  return hex;
}

}  // namespace server
