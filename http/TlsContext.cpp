#include "http/TlsContext.h"

#include <grp.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace server {
namespace {

// The group the packaged service runs as; tls-selfsigned gives it the key (root:kaldora 0640).
constexpr const char* kServiceGroup = "kaldora";

// TLS 1.2 offers only forward-secret AEAD suites, as the common "intermediate" server profile
// does (without its finite-field DHE): CBC suites invite padding-oracle timing attacks
// (Lucky13). TLS 1.3's suites are all AEAD and stay OpenSSL's.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::string groupName(gid_t group) {
  const ::group* found = ::getgrgid(group);
  return found ? found->gr_name : std::to_string(group);
}

bool trustedKeyGroup(gid_t group) {
  if (group == 0 || group == ::getegid()) return true;
  const ::group* service = ::getgrnam(kServiceGroup);
  return service != nullptr && service->gr_gid == group;
}

// Only the key's owner, root's group or the service's own group may read the key, and none but
// the owner write it: another group's members could pose as this server.
void checkKeyIsPrivate(const std::filesystem::path& key) {
  struct stat info {};
  if (::stat(key.c_str(), &info) != 0) {
    throw std::runtime_error("cannot read the TLS key " + key.string() + ": " +
                             std::strerror(errno));
  }
  if ((info.st_mode & S_IRWXO) != 0) {
    throw std::runtime_error(
        "the TLS key " + key.string() +
        " may be read by others; allow only its owner and group (chmod o-rwx)");
  }
  if ((info.st_mode & S_IWGRP) != 0) {
    throw std::runtime_error("the TLS key " + key.string() +
                             " may be written by its group; allow only its owner (chmod g-w)");
  }
  if ((info.st_mode & S_IRGRP) != 0 && !trustedKeyGroup(info.st_gid)) {
    throw std::runtime_error("the TLS key " + key.string() + " may be read by group " +
                             groupName(info.st_gid) +
                             ", which is neither root's nor the service's (" +
                             groupName(::getegid()) + " or " + kServiceGroup +
                             "); give it to the service's group (chgrp) or allow only its owner "
                             "(chmod g-r)");
  }
}

}  // namespace

std::shared_ptr<net::ssl::context> makeServerTlsContext(const std::filesystem::path& certificate,
                                                        const std::filesystem::path& key) {
  checkKeyIsPrivate(key);
  auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                       net::ssl::context::no_tlsv1_1 | net::ssl::context::no_compression |
                       net::ssl::context::single_dh_use);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
    throw std::runtime_error("this OpenSSL offers none of the TLS 1.2 cipher suites " +
                             std::string(kTls12Ciphers));
  }
  beast::error_code ec;
  context->use_certificate_chain_file(certificate.string(), ec);
  if (ec) {
    throw std::runtime_error("cannot use the TLS certificate " + certificate.string() + ": " +
                             ec.message());
  }
  context->use_private_key_file(key.string(), net::ssl::context::pem, ec);
  if (ec) throw std::runtime_error("cannot use the TLS key " + key.string() + ": " + ec.message());
  if (SSL_CTX_check_private_key(native) != 1) {
    throw std::runtime_error("the TLS key " + key.string() +
                             " does not belong to the certificate " + certificate.string());
  }
  return context;
}

bool HandshakeFailureLog::note(const std::string& peer, const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    // Bounded: past this many peers it starts over, and says each one once more.
    if (peers_.size() >= remembered_) peers_.clear();
    if (!peers_.insert(peer).second) return false;
  }
  std::cerr << "kaldora-dispatchd: TLS handshake with " << peer << " failed (" << reason
            << "), a client speaking plain HTTP or not trusting the certificate; said once per "
               "address"
            << std::endl;
  return true;
}

}  // namespace server
