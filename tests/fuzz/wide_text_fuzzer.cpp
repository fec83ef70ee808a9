// The controller's UTF-8/UTF-16 conversions and its IPv4 reader over arbitrary bytes. Text from valid
// UTF-8 survives the round trip; whatever comes in, what goes out is valid in its own encoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/controller/wide_text.h"

namespace {

using namespace vesk::controller;

void check(bool condition) {
  if (!condition) std::abort();
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t minimum = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    if ((b0 & 0xE0) == 0xC0) {
      extra = 1;
      minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2;
      minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    char32_t cp = b0 & (0x7F >> (extra + 1));
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool IsValidWide(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto cp = static_cast<std::uint32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (i + 1 == text.size()) return false;
        const auto low = static_cast<std::uint32_t>(text[++i]);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        continue;
      }
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::wstring wide = Utf8ToWide(bytes);
  check(IsValidWide(wide));
  // Every ASCII character comes from its own byte: none is made from a longer form, none is lost.
  const auto ascii = [](auto unit) { return static_cast<std::uint32_t>(unit) < 0x80; };
  check(std::count_if(wide.begin(), wide.end(), [&](wchar_t c) { return ascii(c); }) ==
        std::count_if(bytes.begin(), bytes.end(), [&](char c) { return ascii(static_cast<unsigned char>(c)); }));
  if (IsValidUtf8(bytes)) check(WideToUtf8(wide) == bytes);

  // The same bytes as UTF-16 or UTF-32 code units, whatever they hold.
  std::wstring units(size / sizeof(wchar_t), L'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(wchar_t));
  const std::string utf8 = WideToUtf8(units);
  check(IsValidUtf8(utf8));
  if (IsValidWide(units)) check(Utf8ToWide(utf8) == units);

  // An address comes back in the only form the reader accepts.
  if (const auto address = ParseIpv4(wide)) check(FormatIpv4(*address) == wide);
  return 0;
}
