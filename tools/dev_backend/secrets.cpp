/*
 * Makes random text and hashes for the backend. The random functions all draw from randomBytes,
 * which throws when OpenSSL cannot deliver. hashPassword packs the iteration count and salt beside
 * the hash, and verifyPassword reads them back from the stored text, so changing kIterations
 * leaves older hashes verifiable.
 */
#include "tools/dev_backend/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vesk::dev {
namespace {

constexpr int kIterations = 310000;  // PBKDF2-HMAC-SHA256, OWASP's figure
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::vector<uint8_t> randomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  if (count && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return bytes;
}

std::string toHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

// The salt goes in as its hex text, not as decoded bytes: 16 random bytes become 32 characters.
// Hashing and verifying must agree on this or stored passwords stop matching.
std::vector<uint8_t> pbkdf2(std::string_view password, const std::string& salt, int iterations) {
  std::vector<uint8_t> out(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

}  // namespace

std::string randomHex(size_t bytes) {
  const auto data = randomBytes(bytes);
  return toHex(data.data(), data.size());
}

std::string randomPassword(size_t length) {
  static constexpr char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  // Drops the terminating zero, leaving 57 characters, so bytes 0 to 227 (four full rounds of 57)
  // are accepted and 228 to 255 are skipped.
  constexpr size_t kCount = sizeof kChars - 1;
  std::string out;
  while (out.size() < length) {
    for (const uint8_t b : randomBytes(length)) {
      // Rejection keeps every character equally likely.
      if (b < 256 - 256 % kCount && out.size() < length) out += kChars[b % kCount];
    }
  }
  return out;
}

std::string randomUuid() {
  auto b = randomBytes(16);
  // Version 4 goes in the high half of byte 6 (0xab becomes 0x4b), the variant in the top two bits
  // of byte 8 (0xff becomes 0xbf).
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  const std::string hex = toHex(b.data(), b.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string sha256Hex(std::string_view text) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return toHex(digest, length);
}

std::string hashPassword(std::string_view password) {
  const std::string salt = randomHex(kSaltBytes);
  const auto hash = pbkdf2(password, salt, kIterations);
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + salt + "$" + toHex(hash.data(), hash.size());
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  // Positions of the three separators; a missing one carries npos forward to c. With 310000
  // iterations a is 13, b is 20 and, after a 32-character salt, c is 53.
  const size_t a = stored.find('$');
  const size_t b = a == std::string_view::npos ? a : stored.find('$', a + 1);
  const size_t c = b == std::string_view::npos ? b : stored.find('$', b + 1);
  if (c == std::string_view::npos || stored.substr(0, a) != "pbkdf2-sha256") return false;
  int iterations = 0;
  try {
    iterations = std::stoi(std::string(stored.substr(a + 1, b - a - 1)));
  } catch (const std::exception&) {
    return false;
  }
  if (iterations <= 0) return false;
  const auto hash = pbkdf2(password, std::string(stored.substr(b + 1, c - b - 1)), iterations);
  const std::string expected(stored.substr(c + 1));
  const std::string actual = toHex(hash.data(), hash.size());
  // Sizes must match first, because CRYPTO_memcmp reads the given length from both; its time does
  // not depend on where they differ.
  return expected.size() == actual.size() &&
         CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
}

void burnPasswordCheck(std::string_view password) {
  // Same iteration count and salt length as hashPassword uses, with the result dropped.
  pbkdf2(password, std::string(kSaltBytes * 2, '0'), kIterations);
}

}  // namespace vesk::dev
