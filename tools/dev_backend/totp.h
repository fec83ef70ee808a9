#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::dev {

// RFC 4648 base32 without padding, as authenticator applications take secrets.
std::string encodeBase32(const std::vector<uint8_t>& bytes);
// Accepts upper or lower case, ignores spaces and "=" padding; nothing on any other character.
std::optional<std::vector<uint8_t>> decodeBase32(std::string_view text);

// A fresh 160-bit secret in base32.
std::string generateTotpSecret();

// RFC 6238 with HMAC-SHA1, 30-second steps, six digits. Nothing when the secret is not base32.
std::optional<std::string> totpCode(std::string_view secretBase32, int64_t unixSeconds);

// True when the code matches the step of `unixSeconds` or one step either side (clock drift).
bool verifyTotpCode(std::string_view secretBase32, std::string_view code, int64_t unixSeconds);

}  // namespace vesk::dev
