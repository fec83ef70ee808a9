/*
 * Turns a base32 secret and a clock time into six-digit one-time codes, and finds which step a
 * typed code belongs to. A check runs from matchTotpStep through totpCode, which decodes the
 * secret and divides the time into steps, down to hotp, which does the HMAC. Unusable input comes
 * back as nullopt, while an OpenSSL failure throws. Nothing is kept between calls.
 */
#include "tools/dev_backend/totp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>

namespace vesk::dev {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int64_t kStepSeconds = 30;
constexpr uint32_t kDigitsModulus = 1000000;

std::string hotp(const std::vector<uint8_t>& key, uint64_t counter) {
  uint8_t message[8];
  // The counter is hashed big-endian, so the loop fills from the last byte: 258 ends in 01 02.
  for (int i = 7; i >= 0; --i) {
    message[i] = static_cast<uint8_t>(counter & 0xff);
    counter >>= 8;
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, sizeof message, digest, &length)) {
    throw std::runtime_error("HMAC-SHA1 failed");
  }
  // The low four bits give 0 to 15, so the four bytes read from there end at index 18 at most,
  // inside SHA-1's 20.
  const int offset = digest[length - 1] & 0x0f;
  const uint32_t binary = (static_cast<uint32_t>(digest[offset] & 0x7f) << 24) |
                          (static_cast<uint32_t>(digest[offset + 1]) << 16) |
                          (static_cast<uint32_t>(digest[offset + 2]) << 8) | digest[offset + 3];
  // to_string drops leading zeros, so 1234 is padded to "001234"; matchTotpStep relies on exactly
  // six characters.
  std::string code = std::to_string(binary % kDigitsModulus);
  return std::string(6 - code.size(), '0') + code;
}

}  // namespace

std::string encodeBase32(const std::vector<uint8_t>& bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 0x1f];
      bits -= 5;
    }
  }
  // Leftover bits are padded with zeros on the right: the single byte 0xFF gives "7" from five
  // bits, then 111 becomes 11100, which is "4".
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 0x1f];
  return out;
}

std::optional<std::vector<uint8_t>> decodeBase32(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const char raw : text) {
    if (raw == ' ' || raw == '=') continue;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    uint32_t value;
    if (c >= 'A' && c <= 'Z') {
      value = static_cast<uint32_t>(c - 'A');
    } else if (c >= '2' && c <= '7') {
      value = static_cast<uint32_t>(c - '2' + 26);
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | value;
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<uint8_t>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  // Fewer than eight remaining bits are dropped. Empty text gives an empty vector, not nullopt, so
  // totpCode tests for both.
  return out;
}

std::string generateTotpSecret() {
  std::vector<uint8_t> key(20);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return encodeBase32(key);
}

std::optional<std::string> totpCode(std::string_view secretBase32, int64_t unixSeconds) {
  const auto key = decodeBase32(secretBase32);
  if (!key || key->empty() || unixSeconds < 0) return std::nullopt;
  return hotp(*key, static_cast<uint64_t>(unixSeconds / kStepSeconds));
}

std::optional<int64_t> matchTotpStep(std::string_view secretBase32, std::string_view code,
                                     int64_t unixSeconds) {
  if (code.size() != 6) return std::nullopt;
  std::optional<int64_t> matched;
  // At 100 seconds the moments are 70, 100 and 130, so steps 2, 3 and 4 are tried. A moment before
  // the epoch yields no code and cannot match.
  for (const int64_t drift : {-kStepSeconds, int64_t{0}, kStepSeconds}) {
    const int64_t moment = unixSeconds + drift;
    const auto expected = totpCode(secretBase32, moment);
    // Compare every candidate in constant time, so the answer time says nothing about the code.
    if (expected && CRYPTO_memcmp(expected->data(), code.data(), 6) == 0) matched = moment / kStepSeconds;
  }
  return matched;
}

}  // namespace vesk::dev
