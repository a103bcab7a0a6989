/*
 * Makes P-256 keys and X.509 certificates with OpenSSL, fingerprints them and writes a self-signed
 * pair to disk. issueCertificate builds everything in memory and returns PEM text; writeSelfSigned
 * calls it and stores the result through writeFile. OpenSSL objects are held by owning pointers,
 * and check turns failed calls into exceptions through fail, so an early exit frees what those
 * pointers hold.
 */
#include "http/TlsCertificate.h"

#include <fcntl.h>
#include <grp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace server {
namespace {

// Turns an OpenSSL free function into a stateless deleter type, so each alias below frees its
// object with the matching function.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;

// Takes the earliest queued OpenSSL error as the reason and clears the rest, so that a later
// failure does not report a stale one.
[[noreturn]] void fail(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char reason[256] = "unknown reason";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  throw std::runtime_error(what + ": " + reason);
}

template <class T>
T* check(T* result, const char* what) {
  if (result == nullptr) fail(what);
  return result;
}

// OpenSSL calls may report failure as 0 or as a negative number, and X509_sign returns a size on
// success, so only positive results pass.
void check(int result, const char* what) {
  if (result <= 0) fail(what);
}

// The BIO reads text in place without copying it, so the string must outlive the BIO. The readers
// below use it within a single expression.
Bio memory(const std::string& text) {
  return Bio(check(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), "BIO"));
}

// The data pointer leads into the BIO's own buffer; the copy lets the result outlive it.
std::string text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Key readKey(const std::string& pem) {
  return Key(check(PEM_read_bio_PrivateKey(memory(pem).get(), nullptr, nullptr, nullptr),
                   "reading the issuer's key"));
}

Certificate readCertificate(const std::string& pem) {
  return Certificate(check(PEM_read_bio_X509(memory(pem).get(), nullptr, nullptr, nullptr),
                           "reading a certificate"));
}

// "IP:1.2.3.4" for an address, "DNS:name" for anything else.
std::string alternativeNames(const std::vector<std::string>& hosts) {
  std::string names;
  for (const auto& host : hosts) {
    if (host.empty() || host.find_first_of(", \t") != std::string::npos) {
      throw std::invalid_argument("'" + host + "' is not a host name or IP address");
    }
    // Used only to tell whether the host parses as an address, IPv4 or IPv6; null means it does
    // not, and freeing null does nothing.
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    if (!names.empty()) names += ",";
    names += (ip ? "IP:" : "DNS:") + host;
    ASN1_OCTET_STRING_free(ip);
  }
  return names;
}

void addExtension(X509* certificate, X509V3_CTX& context, int nid, const std::string& value) {
  Extension extension(
      check(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()), "certificate extension"));
  // The certificate takes a copy, so the local extension is still freed here; -1 appends it at the
  // end.
  check(X509_add_ext(certificate, extension.get(), -1), "certificate extension");
}

void setName(X509_NAME* name, const std::string& commonName) {
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0),
        "certificate subject");
}

// O_EXCL makes creation fail if the path exists, so nothing is overwritten. The mode applies from
// creation, which leaves no moment when a key is readable more widely than asked.
void writeFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  std::size_t written = 0;
  while (written < content.size()) {
    // A write may take only part of the content, so the loop goes on from where it stopped.
    const auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is saved first, because close may change errno.
      const std::string reason = std::strerror(errno);
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string() + ": " + reason);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some disk errors show only when data is flushed, so success is reported after fsync and close.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  }
}

}  // namespace

KeyAndCertificate issueCertificate(const CertificateSpec& spec, const KeyAndCertificate* issuer) {
  // P-256: as strong as RSA-3072 for this purpose, and its handshakes are cheaper.
  Key key(check(EVP_EC_gen("P-256"), "generating a key"));
  Certificate certificate(check(X509_new(), "certificate"));
  // Versions count from zero: 2 means X.509 version 3, which extensions require.
  check(X509_set_version(certificate.get(), 2), "certificate version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "serial number");
  // Clearing the top bit leaves 127 random bits.
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* number =
      check(BN_bin2bn(serial, static_cast<int>(sizeof serial), nullptr), "serial number");
  // Writes into the certificate's own serial field, so number is only a temporary and is freed
  // next.
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), spec.validFrom.count()) ? 1 : 0,
        "certificate validity");
  // The end counts from validFrom, not from now: with the defaults it falls an hour short of 3650
  // days from now.
  check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()),
                        (spec.validFrom + spec.validFor).count())
            ? 1
            : 0,
        "certificate validity");
  check(X509_set_pubkey(certificate.get(), key.get()), "certificate key");
  setName(X509_get_subject_name(certificate.get()), spec.commonName);

  Key issuerKey = issuer ? readKey(issuer->key) : nullptr;
  Certificate issuerCertificate = issuer ? readCertificate(issuer->certificate) : nullptr;
  // Without an issuer the certificate names itself as issuer, and its own key signs it below.
  X509* signer = issuer ? issuerCertificate.get() : certificate.get();
  check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)),
        "certificate issuer");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context keeps bare pointers to both certificates, so they must live until the last
  // extension is added.
  X509V3_set_ctx(&context, signer, certificate.get(), nullptr, nullptr, 0);
  addExtension(certificate.get(), context, NID_basic_constraints,
               spec.authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // "hash" is computed from the certificate's public key, which therefore had to be set earlier.
  addExtension(certificate.get(), context, NID_subject_key_identifier, "hash");
  addExtension(certificate.get(), context, NID_authority_key_identifier, "keyid");
  if (spec.authority) {
    addExtension(certificate.get(), context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(certificate.get(), context, NID_ext_key_usage, "serverAuth");
  }
  if (!spec.hosts.empty()) {
    addExtension(certificate.get(), context, NID_subject_alt_name, alternativeNames(spec.hosts));
  }
  // Signing comes last because the signature covers the names, validity, key and extensions; a
  // change after this would make it invalid.
  check(X509_sign(certificate.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256()),
        "signing the certificate");

  Bio keyOut(check(BIO_new(BIO_s_mem()), "BIO"));
  // No cipher is given, so the key's PEM is unencrypted and file permissions are what protects it.
  check(PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
        "writing the key");
  Bio certificateOut(check(BIO_new(BIO_s_mem()), "BIO"));
  check(PEM_write_bio_X509(certificateOut.get(), certificate.get()), "writing the certificate");
  return {text(keyOut.get()), text(certificateOut.get())};
}

std::string certificateFingerprint(const std::string& certificatePem) {
  const Certificate certificate = readCertificate(certificatePem);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The digest covers the certificate's binary encoding, so line breaks in the PEM do not affect
  // it. SHA-256's 32 bytes become 95 characters, such as "A3:0F:" at the start.
  check(X509_digest(certificate.get(), EVP_sha256(), digest, &size), "certificate fingerprint");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) result += ':';
    result += kHex[digest[i] >> 4];
    result += kHex[digest[i] & 0xf];
  }
  return result;
}

// The first host also becomes the common name. An existing key stops the call before anything is
// created or changed.
SelfSignedFiles writeSelfSigned(const std::filesystem::path& folder,
                                const std::vector<std::string>& hosts,
                                const std::string& serviceGroup) {
  if (hosts.empty()) throw std::invalid_argument("tls-selfsigned needs at least one --host");
  const SelfSignedFiles files{folder / "dispatchd.key", folder / "dispatchd.crt"};
  if (std::filesystem::exists(files.key)) {
    throw std::runtime_error(files.key.string() + " exists already; remove it to make a new key");
  }
  std::filesystem::create_directories(folder);
  const KeyAndCertificate made = issueCertificate({.commonName = hosts.front(), .hosts = hosts});
  writeFile(files.key, made.key, 0600);
  // Installed, the server runs as its own user: root keeps the key and the service's group
  // may read it.
  if (::geteuid() == 0) {
    // If the group does not exist, the key stays 0600 and no error is raised.
    if (const group* found = ::getgrnam(serviceGroup.c_str())) {
      // The group changes before the mode, so group reading opens only once the file belongs to
      // the service's group.
      if (::chown(files.key.c_str(), 0, found->gr_gid) != 0 ||
          ::chmod(files.key.c_str(), 0640) != 0) {
        throw std::runtime_error("cannot give " + files.key.string() + " to group " + serviceGroup +
                                 ": " + std::strerror(errno));
      }
    }
  }
  // A certificate left from an earlier key would not match the new one, and writeFile refuses an
  // existing path. Removing a file that is not there is no error.
  std::filesystem::remove(files.certificate);
  writeFile(files.certificate, made.certificate, 0644);
  return files;
}

}  // namespace server
