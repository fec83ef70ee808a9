// The development VLESS server's certificate, read back with OpenSSL the way a TLS client checks it.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "tools/dev_backend/self_signed_certificate.h"

namespace vesk {
namespace {

using dev::SelfSignedCertificate;

struct Parsed {
  std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

Parsed parse(const SelfSignedCertificate& made) {
  Parsed parsed;
  std::unique_ptr<BIO, decltype(&BIO_free)> certificate(
      BIO_new_mem_buf(made.certificatePem.data(), static_cast<int>(made.certificatePem.size())), BIO_free);
  parsed.certificate.reset(PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<BIO, decltype(&BIO_free)> key(
      BIO_new_mem_buf(made.privateKeyPem.data(), static_cast<int>(made.privateKeyPem.size())), BIO_free);
  parsed.key.reset(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
  return parsed;
}

// Seconds from now until `time` (negative when it is past).
long long secondsUntil(const ASN1_TIME* time) {
  int days = 0;
  int seconds = 0;
  EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, time), 1);
  return days * 86400LL + seconds;
}

TEST(SelfSignedCertificate, NamesTheServerAndMatchesItsKey) {
  const SelfSignedCertificate made =
      SelfSignedCertificate::make("vpn.vesk.test", "127.0.0.1", std::chrono::hours(24 * 30));
  const Parsed parsed = parse(made);
  ASSERT_TRUE(parsed.certificate);
  ASSERT_TRUE(parsed.key);
  X509* certificate = parsed.certificate.get();

  EXPECT_EQ(X509_check_private_key(certificate, parsed.key.get()), 1);
  EXPECT_EQ(EVP_PKEY_get_base_id(parsed.key.get()), EVP_PKEY_EC);
  // Signed by its own key: the client trusts exactly this certificate.
  EXPECT_EQ(X509_verify(certificate, parsed.key.get()), 1);

  // The names come from the alternative names only (no fallback to the common name).
  const unsigned noCommonName = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
  EXPECT_EQ(X509_check_host(certificate, "vpn.vesk.test", 0, noCommonName, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_host(certificate, "localhost", 0, noCommonName, nullptr), 0);
  EXPECT_EQ(X509_check_host(certificate, "other.vesk.test", 0, noCommonName, nullptr), 0);
  EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.2", 0), 0);

  EXPECT_EQ(X509_check_ca(certificate), 0);  // a leaf: it cannot vouch for other certificates
  EXPECT_EQ(X509_check_purpose(certificate, X509_PURPOSE_SSL_SERVER, 0), 1);

  EXPECT_LE(secondsUntil(X509_get0_notBefore(certificate)), 0);
  const long long left = secondsUntil(X509_get0_notAfter(certificate));
  EXPECT_GT(left, 29LL * 86400);
  EXPECT_LE(left, 30LL * 86400);
}

TEST(SelfSignedCertificate, EveryCertificateHasItsOwnKeyAndSerial) {
  const Parsed first =
      parse(SelfSignedCertificate::make("vpn.vesk.test", "127.0.0.1", std::chrono::hours(1)));
  const Parsed second =
      parse(SelfSignedCertificate::make("vpn.vesk.test", "127.0.0.1", std::chrono::hours(1)));
  ASSERT_TRUE(first.certificate && second.certificate);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first.certificate.get()),
                             X509_get0_serialNumber(second.certificate.get())),
            0);
  EXPECT_EQ(X509_check_private_key(first.certificate.get(), second.key.get()), 0);
}

TEST(SelfSignedCertificate, RefusesAnAddressThatIsNotIpv4) {
  for (const char* address : {"", "::1", "127.0.0", "vpn.vesk.test"}) {
    EXPECT_THROW(SelfSignedCertificate::make("vpn.vesk.test", address, std::chrono::hours(1)),
                 std::runtime_error)
        << address;
  }
}

}  // namespace
}  // namespace vesk
