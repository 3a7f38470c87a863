// The little of Unicode that the product search needs: decoding UTF-8 rune
// by rune, the simple lower-case mapping, and whether a rune is a letter or a
// decimal digit.
//
// Our own tables (generated once from the Unicode database, see
// scripts/gen_unicode_tables.py) rather than the C library's towlower and
// iswalpha: those depend on the installed locales and differ between
// machines, and search results must not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelmar::product {

inline constexpr char32_t kReplacementRune = 0xFFFD;

// Decodes the rune at s[i] and advances i past it. An invalid or truncated
// sequence, an overlong form, a surrogate or a value above U+10FFFF yields
// U+FFFD and advances by one byte.
char32_t DecodeRune(std::string_view s, size_t& i);

// Appends the UTF-8 form of a valid rune.
void AppendRune(std::string& out, char32_t r);

// The simple (one rune to one rune) lower-case mapping.
char32_t SimpleLower(char32_t r);

// A letter (general category L) or a decimal digit (Nd).
bool IsLetterOrDigit(char32_t r);

}  // namespace quelmar::product
