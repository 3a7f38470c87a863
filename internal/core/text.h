// Small text helpers shared by the request decoders and services.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelmar {

// `text` without the white space at both ends: ASCII blanks, tabs and line
// ends, and the Unicode space characters (no-break space, the U+2000 block,
// line and paragraph separators, ideographic space, ...).
std::string_view TrimSpace(std::string_view text);

// A base-10 integer with an optional sign ("+" or "-") that fills the whole
// text and fits 64 bits; nullopt otherwise ("12abc", "", "+-5", overflow).
std::optional<int64_t> ParseInt64(std::string_view text);

// A decimal number (an exponent allowed) with an optional sign that fills
// the whole text; nullopt otherwise, and for infinities, NaN and numbers
// beyond the range of a double.
std::optional<double> ParseDouble(std::string_view text);

// A flag written "1", "t", "T", "TRUE", "true" or "True" (true), or "0", "f",
// "F", "FALSE", "false" or "False" (false); nullopt for any other text.
std::optional<bool> ParseBool(std::string_view text);

// `text` with its ASCII letters in lower case (other bytes unchanged).
std::string AsciiLower(std::string_view text);

// True when `text` holds nothing but white space (or nothing at all).
inline bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

}  // namespace quelmar
