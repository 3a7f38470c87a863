/*
 * Converts between UTF-8 bytes and code points, with DecodeRune and AppendRune doing the work for
 * one rune and the whole-text functions looping over them. Bad input never stops a conversion: it
 * turns into the replacement rune.
 */
#include "internal/core/utf8.h"

namespace quelmar {

// `i` must be below s.size(), as the first byte is read unchecked. `i` moves only at the end, so
// the lookahead in `cont` counts from the lead byte.
char32_t DecodeRune(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  char32_t r = 0;
  size_t len = 0;
  // C0 and C1 could only start overlong forms, so they fall through to the replacement.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 >= 0) r = ((b0 & 0x1Fu) << 6) | char32_t(c1), len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
    if (c2 >= 0) {
      r = ((b0 & 0x0Fu) << 12) | (char32_t(c1) << 6) | char32_t(c2);
      // E0 80 80 yields 0, which is below 0x800, so len stays 0. Only the lead byte is skipped,
      // and the two bytes after it become replacements of their own.
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) len = 3;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
    if (c3 >= 0) {
      r = ((b0 & 0x07u) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
      if (r >= 0x10000 && r <= 0x10FFFF) len = 4;
    }
  }
  if (len == 0) {
    ++i;
    return kReplacementRune;
  }
  i += len;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(char(r));
  } else if (r < 0x800) {
    out.push_back(char(0xC0 | (r >> 6)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    // For U+20AC the three bytes are E2, 82 and AC: the top 4 bits, then two groups of 6.
    out.push_back(char(0xE0 | (r >> 12)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (r >> 18)));
    out.push_back(char(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  }
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  // Each rune uses at least one byte, so this capacity is enough and the loop always moves on.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(DecodeRune(s, i));
  return out;
}

std::string EncodeUtf8(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) {
    // AppendRune does not check its input, so values without a valid UTF-8 form are replaced here.
    const bool valid = r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF);
    AppendRune(out, valid ? r : kReplacementRune);
  }
  return out;
}

}  // namespace quelmar
