#pragma once

#include <string_view>

namespace vesk {

// True when the UTF-8 `utf8` and the UTF-16 `utf16` hold the same characters. A text kept as UTF-16 for
// its readers and the UTF-8 source its translation is looked up by are checked to be one text with it:
// static_assert(sameText(kSource, kMessage)).
constexpr bool sameText(std::string_view utf8, std::u16string_view utf16) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > utf8.size()) return false;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (code < 0x10000) {
      if (at >= utf16.size() || utf16[at++] != code) return false;
    } else {
      code -= 0x10000;
      if (at + 1 >= utf16.size() || utf16[at] != char16_t(0xD800 + (code >> 10)) ||
          utf16[at + 1] != char16_t(0xDC00 + (code & 0x3FF)))
        return false;
      at += 2;
    }
  }
  return at == utf16.size();
}

}  // namespace vesk
