/*
 * Trims Unicode white space from UTF-8 text and turns short texts into typed values. Trimming
 * walks forward rune by rune, then backward from the end, and returns a view into the caller's
 * bytes, so those bytes must outlive the result. The number parsers accept a value only when the
 * conversion uses up the whole text, and they report failure as nullopt.
 */
#include "internal/core/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quelmar {
namespace {

bool IsSpaceRune(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The rune starting at `at` and its length in bytes; an invalid sequence
// reads as one byte that is not a space.
uint32_t RuneAt(std::string_view s, size_t at, size_t* len) {
  auto b = static_cast<unsigned char>(s[at]);
  *len = 1;
  if (b < 0x80) return b;
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || at + n > s.size()) return 0xFFFD;
  // The mask keeps the payload bits of the lead byte. For C2 A0, n is 2 and the mask 0x1F, which
  // leaves 2; the next byte then makes (2 << 6) | 0x20 = 0xA0.
  uint32_t r = b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[at + i]);
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (c & 0x3F);
  }
  *len = n;
  return r;
}

// Where the UTF-8 sequence that ends at `end` (exclusive) starts.
size_t LastRuneStart(std::string_view s, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len;
    if (!IsSpaceRune(RuneAt(text, begin, &len))) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = LastRuneStart(text, end);
    // Stepping back over a stray continuation byte can land in the part already trimmed, as in a
    // blank followed by 0x80; the stray byte then stays in the result.
    if (start < begin) break;
    size_t len;
    uint32_t r = RuneAt(text, start, &len);
    // The rune must end exactly at `end`. For "a" followed by a lone 0xA0 byte the step back lands
    // on "a", whose length of 1 falls short, so trimming stops there.
    if (start + len != end || !IsSpaceRune(r)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quelmar

namespace quelmar {

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars reads a minus but no plus, so the plus is dropped by hand; without this test
    // "+-5" would then pass as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseDouble(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan" without an error, which is why the result is tested for
  // being finite.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace quelmar
