#pragma once

#include <chrono>
#include <string>

namespace vesk::dev {

// A TLS server certificate that signs itself: a leaf (no CA) for one DNS name and one IPv4 address, with a
// fresh EC P-256 key. A client trusts it by having exactly this certificate among its roots.
struct SelfSignedCertificate {
  std::string certificatePem;
  std::string privateKeyPem;  // PKCS#8, unencrypted

  // Throws std::runtime_error when OpenSSL fails or `ipv4` is not a dotted IPv4 address.
  static SelfSignedCertificate make(const std::string& dnsName, const std::string& ipv4,
                                    std::chrono::hours lifetime);
};

}  // namespace vesk::dev
