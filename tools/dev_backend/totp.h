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

// The 30-second step whose code `code` is: the step of `unixSeconds` or one either side (clock drift).
// Nothing when it matches none of them. The caller accepts each step once.
std::optional<int64_t> matchTotpStep(std::string_view secretBase32, std::string_view code,
                                     int64_t unixSeconds);

}  // namespace vesk::dev
