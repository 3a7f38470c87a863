// Reading and writing UTF-8 one code point (rune) at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelmar {

inline constexpr char32_t kReplacementRune = 0xFFFD;

// Decodes the rune at s[i] and advances i past it. An invalid or truncated
// sequence, an overlong form, a surrogate or a value above U+10FFFF yields
// U+FFFD and advances by one byte.
char32_t DecodeRune(std::string_view s, size_t& i);

// Appends the UTF-8 form of a valid rune.
void AppendRune(std::string& out, char32_t r);

// The runes of a whole text, invalid bytes read as U+FFFD as DecodeRune does.
std::u32string DecodeUtf8(std::string_view s);

// The UTF-8 form of runes; a surrogate or a value above U+10FFFF is written
// as U+FFFD.
std::string EncodeUtf8(std::u32string_view runes);

}  // namespace quelmar
