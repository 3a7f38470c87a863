/*
 * Turns alternating keys and values into single log lines and hands each one to a sink. Log takes
 * the time, FormatLine builds the complete line, and then the sink runs under the logger's lock.
 * Keys pass through CleanKey, which drops unwanted characters, while values pass through
 * AppendValue, which keeps the text and quotes it. Both judge characters by DecodeRune and
 * IsSpecial, so a change there alters keys and values alike. Console loggers add a second,
 * process-wide lock around the write, because each logger's own lock covers that logger alone.
 */
#include "internal/httpkit/logger.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>

namespace quelmar::httpkit {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// Longer values are cut to this many bytes.
constexpr size_t kMaxLoggedValue = 1024;
constexpr uint32_t kReplacement = 0xFFFD;
// Lies outside the Unicode range, so it cannot be mistaken for a decoded character.
constexpr uint32_t kInvalid = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at s[i]; sets `size` to its length (1 for an
// invalid byte, which yields kInvalid).
uint32_t DecodeRune(std::string_view s, size_t i, size_t& size) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char lead = b(0);
  size = 1;
  if (lead < 0x80) return lead;
  size_t len;
  // The range allowed for the second byte. Four lead bytes narrow it: E0 and F0 to reject overlong
  // forms, ED to reject surrogates, F4 to reject values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  uint32_t rune;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, rune = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, rune = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, rune = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  // The length test comes first, so a sequence cut short by the end of the text counts as invalid
  // and no byte past the end is read.
  if (s.size() - i < len || b(1) < lo || b(1) > hi) return kInvalid;
  for (size_t k = 1; k < len; ++k) {
    if (k > 1 && (b(k) < 0x80 || b(k) > 0xBF)) return kInvalid;
    // Each further byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
    rune = (rune << 6) | (b(k) & 0x3F);
  }
  size = len;
  return rune;
}

// Characters a key drops and a bare value may not hold.
bool IsSpecial(uint32_t rune) {
  return rune <= ' ' || rune == 0x7F || rune == '=' || rune == '"' || rune == kReplacement ||
         rune == kInvalid;
}

std::string CleanKey(std::string_view key) {
  std::string out;
  size_t size;
  for (size_t i = 0; i < key.size(); i += size) {
    uint32_t rune = DecodeRune(key, i, size);
    if (!IsSpecial(rune)) out.append(key.substr(i, size));
  }
  return out;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t size;
  for (size_t i = 0; i < s.size(); i += size) {
    uint32_t rune = DecodeRune(s, i, size);
    switch (rune) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (rune < 0x20) {
      out += "\\u00";
      out += kHex[rune >> 4];
      out += kHex[rune & 0xF];
    } else if (rune == kInvalid || rune == kReplacement) {
      out += "\\ufffd";
    } else {
      out.append(s.substr(i, size));
    }
  }
  out += '"';
}

// Where a value longer than kMaxLoggedValue is cut: at most that many bytes,
// never inside a UTF-8 sequence.
size_t CutPoint(std::string_view text) {
  size_t cut = kMaxLoggedValue;
  // text[cut] is the first byte left out, so the caller must pass a text longer than the limit.
  // While that byte is a continuation byte the cut moves back, three steps at most because a
  // sequence has up to four bytes. A three-byte character starting at 1023 moves the cut from 1024
  // to 1023.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return cut;
}

void AppendValue(std::string& out, const LogValue& value) {
  const std::string& text = value.text();
  if (value.is_null()) {
    out += "null";
    return;
  }
  if (text == "null") {
    out += "\"null\"";
    return;
  }
  if (text.size() > kMaxLoggedValue) {
    // A client's 10 MB user name must not make a 10 MB line.
    size_t cut = CutPoint(text);
    // 1500 ASCII bytes give the first 1024 and " [... 476 more bytes]"; the count is in bytes of
    // the original text, before escaping.
    std::string shown = text.substr(0, cut);
    shown += " [... " + std::to_string(text.size() - cut) + " more bytes]";
    AppendQuoted(out, shown);
    return;
  }
  size_t size;
  // One special character quotes the whole value. An empty text skips the loop and adds nothing
  // after the "=".
  for (size_t i = 0; i < text.size(); i += size) {
    if (IsSpecial(DecodeRune(text, i, size))) {
      AppendQuoted(out, text);
      return;
    }
  }
  out += text;
}

}  // namespace

LogValue::LogValue(double value) {
  if (std::isnan(value)) {
    text_ = "NaN";
    return;
  }
  if (std::isinf(value)) {
    text_ = value > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The shortest digits; exponent form for very small or very large values.
  char buf[64];
  // Zero is handled apart because its logarithm is minus infinity, which does not fit an int.
  // 0.00001 gives -5 and prints as 1e-05; 1e20 gives 20 and is written out in full.
  int exponent = value == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(value))));
  bool scientific = exponent < -4 || exponent >= 21;
  auto result = std::to_chars(buf, buf + sizeof buf, value,
                              scientific ? std::chars_format::scientific : std::chars_format::fixed);
  text_.assign(buf, result.ptr);
}

namespace {

std::string FormatLine(const ZonedTime& ts, const LogValue* begin, const LogValue* end) {
  std::string line = "ts=" + FormatRfc3339(ZonedTime{ts.utc, 0});
  for (const LogValue* it = begin; it != end; it += 2) {
    std::string key = CleanKey(it->text());
    if (key.empty()) {
      // Leaving the loop here keeps the step of two from running past end.
      if (it + 1 == end) break;
      continue;  // a key made only of dropped characters names nothing
    }
    line += ' ';
    line += key;
    line += '=';
    if (it + 1 == end) {
      line += "(MISSING)";
      break;
    }
    AppendValue(line, *(it + 1));
  }
  line += '\n';
  return line;
}

}  // namespace

std::string FormatLogLine(const ZonedTime& ts, std::initializer_list<LogValue> keyvals) {
  return FormatLine(ts, keyvals.begin(), keyvals.end());
}

std::string FormatLogLine(const ZonedTime& ts, const std::vector<LogValue>& keyvals) {
  return FormatLine(ts, keyvals.data(), keyvals.data() + keyvals.size());
}

KeyValueLogger::KeyValueLogger(Sink sink, const Clock* clock) : sink_(std::move(sink)), clock_(clock) {}

void KeyValueLogger::Log(std::initializer_list<LogValue> keyvals) {
  ZonedTime now = clock_ ? clock_->Now()
                         : ZonedTime{std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now()),
                                     0};
  // Formatting happens before the lock is taken, so threads queue for the sink alone; lines can
  // therefore reach it slightly out of time order.
  std::string line = FormatLogLine(now, keyvals);
  std::lock_guard<std::mutex> lock(mu_);
  sink_(line);
}

namespace {

// One lock for every console logger: a line is one write() under it.
std::mutex& StderrLock() {
  static std::mutex mu;
  return mu;
}

void WriteStderr(std::string_view line) {
  std::lock_guard<std::mutex> lock(StderrLock());
  // write() may take just part of the line. The rest follows under the same lock, so no other
  // console logger's line lands in between.
  while (!line.empty()) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

LoggerPtr ConsoleLogger() { return std::make_shared<KeyValueLogger>(WriteStderr); }

}  // namespace quelmar::httpkit
