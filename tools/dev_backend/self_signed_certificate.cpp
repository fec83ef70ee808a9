/*
 * Builds a self-signed P-256 server certificate in memory and returns it with its key as PEM text.
 * make() fills in an X509 object field by field, signs it last, and passes certificate and key
 * through pem(). OpenSSL objects sit in unique_ptr wrappers, so the exceptions thrown by check()
 * and fail() release whatever was already made.
 */
#include "tools/dev_backend/self_signed_certificate.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace vesk::dev {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

[[noreturn]] void fail(const char* step) {
  // Reports the oldest queued error, then empties the queue so that a later failure is not blamed
  // on a leftover entry.
  const unsigned long error = ERR_get_error();
  char reason[256] = "unknown error";
  if (error != 0) ERR_error_string_n(error, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(std::string("certificate: ") + step + ": " + reason);
}

void check(int result, const char* step) {
  // Zero and negative results both mean failure. Success is not always 1: X509_sign returns the
  // signature's size.
  if (result <= 0) fail(step);
}

void addExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Subject and issuer are the same certificate, and the "hash" key identifier is computed from
  // its public key, so X509_set_pubkey must run first.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  if (!extension) fail(OBJ_nid2sn(nid));
  // X509_add_ext stores a copy, so the local extension is still freed here.
  check(X509_add_ext(certificate, extension.get(), -1), OBJ_nid2sn(nid));
}

template <typename Write>
std::string pem(Write write, const char* step) {
  const Bio bio(BIO_new(BIO_s_mem()));
  if (!bio) fail(step);
  check(write(bio.get()), step);
  char* data = nullptr;
  // data points into the BIO's own buffer and has no terminator, so the bytes are copied by size
  // before bio is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

SelfSignedCertificate SelfSignedCertificate::make(const std::string& dnsName, const std::string& ipv4,
                                                  std::chrono::hours lifetime) {
  in_addr parsed{};
  // Checked before the text is joined into the alternative names below; `parsed` itself is not
  // used further.
  if (inet_pton(AF_INET, ipv4.c_str(), &parsed) != 1) {
    throw std::runtime_error("certificate: not an IPv4 address: " + ipv4);
  }
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) fail("key");

  const Certificate certificate(X509_new());
  if (!certificate) fail("new");
  check(X509_set_version(certificate.get(), X509_VERSION_3), "version");
  // A random positive 127-bit serial: clients that remember certificates never see two alike.
  unsigned char serialBytes[16];
  check(RAND_bytes(serialBytes, sizeof serialBytes), "serial");
  // Byte 0 is the most significant, so clearing its top bit keeps the number below 2^127: 0xf3
  // becomes 0x73.
  serialBytes[0] &= 0x7f;
  const BigNumber serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) fail("serial");
  // Valid from an hour ago, so a client whose clock is a little behind accepts it too.
  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()),
                       std::chrono::duration_cast<std::chrono::seconds>(lifetime).count())) {
    fail("validity");
  }
  // A pointer into the certificate, not a copy: adding the entry edits the subject in place, and
  // nothing here frees it.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(dnsName.c_str()), -1, -1, 0),
        "subject");
  check(X509_set_issuer_name(certificate.get(), name), "issuer");
  check(X509_set_pubkey(certificate.get(), key.get()), "public key");

  addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), NID_subject_key_identifier, "hash");
  // Clients check the names here only, never the common name.
  addExtension(certificate.get(), NID_subject_alt_name, "DNS:" + dnsName + ",IP:" + ipv4);
  // The signature covers the fields set above, so a change made after this would invalidate it.
  check(X509_sign(certificate.get(), key.get(), EVP_sha256()), "sign");

  SelfSignedCertificate result;
  result.certificatePem =
      pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }, "certificate PEM");
  result.privateKeyPem = pem(
      [&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      },
      "key PEM");
  return result;
}

}  // namespace vesk::dev
