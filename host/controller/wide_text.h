#pragma once

// Text helpers of the controller: UTF-8 on the channel, UTF-16 (wchar_t) toward the system.

#include <optional>
#include <string>
#include <string_view>

#include "host/controller/system_api.h"

namespace vesk::controller {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// ASCII letters compared without case, as the system's alias comparisons need.
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);
bool ContainsIgnoreCase(std::wstring_view text, std::wstring_view part);

// "%u.%u.%u.%u" of the four bytes.
std::wstring FormatIpv4(const Ipv4Address& address);
// Dotted-decimal IPv4 as inet_pton(AF_INET) accepts it: four parts of 1-3 digits, each at most 255,
// no leading zeros. Anything else is no address.
std::optional<Ipv4Address> ParseIpv4(std::wstring_view text);

}  // namespace vesk::controller
