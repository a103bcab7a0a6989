#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace server {

// A private key and its certificate, both PEM.
struct KeyAndCertificate {
  std::string key;
  std::string certificate;
};

// What a new certificate says about its holder.
struct CertificateSpec {
  std::string commonName;
  // DNS names and IP addresses (IPv4 or IPv6) for the subject alternative names.
  std::vector<std::string> hosts;
  // Validity, from now; a start in the past and a short life make an expired certificate.
  std::chrono::seconds validFrom{-3600};
  std::chrono::seconds validFor = std::chrono::hours(24 * 3650);
  // May sign other certificates.
  bool authority = false;
};

// A fresh P-256 key and a certificate for it, signed by issuer's key (self-signed when issuer
// is null). Throws std::runtime_error with OpenSSL's reason.
KeyAndCertificate issueCertificate(const CertificateSpec& spec,
                                   const KeyAndCertificate* issuer = nullptr);

// The SHA-256 fingerprint of a PEM certificate, as colon-separated hex pairs.
std::string certificateFingerprint(const std::string& certificatePem);

// The files `tls-selfsigned` writes into its folder.
struct SelfSignedFiles {
  std::filesystem::path key;
  std::filesystem::path certificate;
};

// Writes a new key (0600; root:GROUP 0640 when run as root and serviceGroup exists) and a
// self-signed certificate for hosts into folder. Refuses to overwrite an existing key.
SelfSignedFiles writeSelfSigned(const std::filesystem::path& folder,
                                const std::vector<std::string>& hosts,
                                const std::string& serviceGroup = "kaldora");

}  // namespace server
