/*
 * Hand-written checks for date-time and e-mail texts, plus the number formatting for messages. The
 * small readers share one convention: they take the text and a position, move the position past
 * what they matched and return false on a mismatch. After a failure the position may stand midway,
 * so the public functions reset it before trying another layout. They also demand that the text is
 * used up, since a reader stops at the first character it doesn't know.
 */
#include "internal/httpkit/json_schema_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quelmar::httpkit {

namespace {

// Reads exactly `digits` decimal digits at `pos`.
bool Digits(std::string_view s, size_t& pos, int digits, int& out) {
  // The length is checked before reading, and `pos` and `out` change only on success.
  if (pos + digits > s.size()) return false;
  int v = 0;
  for (int i = 0; i < digits; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  pos += digits;
  return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool Date(std::string_view s, size_t& pos) {
  int year = 0;
  int month = 0;
  int day = 0;
  if (!Digits(s, pos, 4, year) || !Expect(s, pos, '-') || !Digits(s, pos, 2, month) ||
      !Expect(s, pos, '-') || !Digits(s, pos, 2, day)) {
    return false;
  }
  // The month must be in range before it serves as an index into kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 isn't, so "1900-02-29" fails on the last day being 28.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

// Second 60 is refused, so a leap second doesn't pass, and neither does hour 24.
bool TimeOfDay(std::string_view s, size_t& pos) {
  int h = 0;
  int m = 0;
  int sec = 0;
  return Digits(s, pos, 2, h) && Expect(s, pos, ':') && Digits(s, pos, 2, m) && Expect(s, pos, ':') &&
         Digits(s, pos, 2, sec) && h <= 23 && m <= 59 && sec <= 59;
}

// Takes a capital "Z" or a signed offset with a colon: "+05:30" passes, "+0530" doesn't.
bool Zone(std::string_view s, size_t& pos) {
  if (Expect(s, pos, 'Z')) return true;
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  ++pos;
  int h = 0;
  int m = 0;
  return Digits(s, pos, 2, h) && Expect(s, pos, ':') && Digits(s, pos, 2, m) && h <= 23 && m <= 59;
}

bool Fraction(std::string_view s, size_t& pos) {
  if (!Expect(s, pos, '.')) return false;
  size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  return pos > start;
}

// --- e-mail (RFC 5322 address, with UTF-8 allowed in atoms) ---

bool IsAtext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

void SkipSpace(std::string_view s, size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n')) ++pos;
}

bool QuotedString(std::string_view s, size_t& pos) {
  if (!Expect(s, pos, '"')) return false;
  while (pos < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c == '"') {
      ++pos;
      return true;
    }
    // A backslash takes the next character with it, so an escaped quote doesn't end the string.
    // One at the very end of the text has nothing to escape and fails.
    if (c == '\\') {
      if (pos + 1 >= s.size()) return false;
      pos += 2;
      continue;
    }
    if (c < 0x20 && c != '\t') return false;
    ++pos;
  }
  return false;
}

// atom *("." atom): no leading, trailing or doubled dot.
bool DotAtom(std::string_view s, size_t& pos) {
  while (true) {
    size_t start = pos;
    while (pos < s.size() && IsAtext(static_cast<unsigned char>(s[pos]))) ++pos;
    // An empty atom covers all three dot faults: ".a", "a." and "a..b" each reach this with
    // nothing read.
    if (pos == start) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      continue;
    }
    return true;
  }
}

// The text between the brackets isn't checked to be an IP address; brackets, backslashes, spaces
// and control characters are refused.
bool DomainLiteral(std::string_view s, size_t& pos) {
  if (!Expect(s, pos, '[')) return false;
  while (pos < s.size() && s[pos] != ']') {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c == '[' || c == '\\' || c < 0x21) return false;
    ++pos;
  }
  return Expect(s, pos, ']');
}

bool AddrSpec(std::string_view s, size_t& pos) {
  bool local = (pos < s.size() && s[pos] == '"') ? QuotedString(s, pos) : DotAtom(s, pos);
  if (!local || !Expect(s, pos, '@')) return false;
  return (pos < s.size() && s[pos] == '[') ? DomainLiteral(s, pos) : DotAtom(s, pos);
}

// A display name: words (atoms, which may hold dots, or quoted strings)
// separated by white space.
bool Phrase(std::string_view s, size_t& pos) {
  int words = 0;
  while (pos < s.size() && s[pos] != '<') {
    if (s[pos] == '"') {
      if (!QuotedString(s, pos)) return false;
    } else {
      size_t start = pos;
      while (pos < s.size() && (IsAtext(static_cast<unsigned char>(s[pos])) || s[pos] == '.')) ++pos;
      // A character that fits no word, such as "(", fails here; otherwise the loop would spin
      // without moving on.
      if (pos == start) return false;
    }
    ++words;
    SkipSpace(s, pos);
  }
  return words > 0;
}

}  // namespace

// Five layouts are accepted: a time, a time with zone, a date, and a full date-time without or
// with a fraction. So "12:30:00" passes, but "2024-02-29T12:30:00" fails for want of a zone, and
// "12:30:00.5Z" fails because a fraction needs the date.
bool IsSchemaDateTime(std::string_view s) {
  auto whole = [&](auto&& layout) {
    size_t pos = 0;
    return layout(pos) && pos == s.size();
  };
  return whole([&](size_t& p) { return TimeOfDay(s, p); }) ||
         whole([&](size_t& p) { return TimeOfDay(s, p) && Zone(s, p); }) ||
         whole([&](size_t& p) { return Date(s, p); }) ||
         whole([&](size_t& p) { return Date(s, p) && Expect(s, p, 'T') && TimeOfDay(s, p) && Zone(s, p); }) ||
         whole([&](size_t& p) {
           return Date(s, p) && Expect(s, p, 'T') && TimeOfDay(s, p) && Fraction(s, p) && Zone(s, p);
         });
}

bool IsSchemaEmail(std::string_view s) {
  size_t pos = 0;
  SkipSpace(s, pos);
  size_t start = pos;
  if (AddrSpec(s, pos)) {
    SkipSpace(s, pos);
    if (pos == s.size()) return true;
  }
  // name-addr: [display name] "<" addr-spec ">"
  pos = start;
  // In "A. B <a@b>" the bare form fails at the space after "A.", then Phrase reads both words and
  // stops at "<". A text that starts with "<" has no name to read.
  if (pos < s.size() && s[pos] != '<' && !Phrase(s, pos)) return false;
  if (!Expect(s, pos, '<') || !AddrSpec(s, pos) || !Expect(s, pos, '>')) return false;
  SkipSpace(s, pos);
  return pos == s.size();
}

std::string FormatSchemaNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Catches negative zero too, which std::to_chars would write as "-0".
  if (v == 0) return "0";
  char buf[64];
  double a = std::fabs(v);
  // Both branches write the shortest digits that read back as the same value: 1e20 is spelled out
  // in full, 1e21 becomes "1e+21". Within these bounds the fixed form fits the buffer easily.
  if (a >= 1e-6 && a < 1e21) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string text(buf, r.ptr);
  // "1e-07" -> "1e-7": no leading zeros in the exponent.
  size_t e = text.find('e');
  // Skips the "e" and the sign, which the scientific form always has.
  size_t digits = e + 2;
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  return text;
}

}  // namespace quelmar::httpkit
