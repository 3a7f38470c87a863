// The little of Unicode that the product search needs: the simple lower-case
// mapping, and whether a rune is a letter or a decimal digit (UTF-8 itself is
// read and written by internal/core/utf8.h).
//
// Our own tables (generated once from the Unicode database, see
// scripts/gen_unicode_tables.py) rather than the C library's towlower and
// iswalpha: those depend on the installed locales and differ between
// machines, and search results must not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/core/utf8.h"

namespace quelmar::product {

using quelmar::AppendRune;
using quelmar::DecodeRune;
using quelmar::kReplacementRune;

// The simple (one rune to one rune) lower-case mapping.
char32_t SimpleLower(char32_t r);

// A letter (general category L) or a decimal digit (Nd).
bool IsLetterOrDigit(char32_t r);

}  // namespace quelmar::product
