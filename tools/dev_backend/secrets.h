#pragma once

#include <string>
#include <string_view>

namespace vesk::dev {

// Random text from the system CSPRNG.
std::string randomHex(size_t bytes);
std::string randomPassword(size_t length);  // letters and digits
std::string randomUuid();                   // version 4

std::string sha256Hex(std::string_view text);

// Slow salted hash for stored passwords: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, std::string_view stored);
// The same amount of work as a verification, for answers about unknown accounts.
void burnPasswordCheck(std::string_view password);

}  // namespace vesk::dev
