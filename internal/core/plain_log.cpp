/*
 * Writes time-stamped lines to standard error and formats durations for them. PlainLog builds the
 * whole line before writing it; FormatShortDuration picks a unit by magnitude and leaves fractions
 * to Decimal.
 */
#include "internal/core/plain_log.h"

#include <cstdio>
#include <ctime>

namespace quelmar {
namespace {

// "<whole>[.<fraction without trailing zeros>]" of value / unit.
std::string Decimal(uint64_t value, uint64_t unit) {
  std::string out = std::to_string(value / unit);
  uint64_t rest = value % unit;
  if (rest == 0) return out;
  int digits = 0;
  for (uint64_t u = unit; u > 1; u /= 10) ++digits;
  // Pads to the unit's width to keep leading zeros: 1050000 over 1000000 leaves 50000, padded to
  // "050000", trimmed to "05", giving "1.05". The unit must be a power of ten.
  std::string frac = fmt::format("{:0{}d}", rest, digits);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return out + "." + frac;
}

}  // namespace

std::string LocalLogStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  return stamp;
}

void PlainLog(std::string_view message) {
  std::string line = fmt::format("{} {}\n", LocalLogStamp(), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string FormatShortDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negating as unsigned also handles the smallest int64_t, whose magnitude does not fit the
  // signed type.
  uint64_t u = ns < 0 ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  if (u < kMicro) return sign + std::to_string(u) + "ns";
  if (u < kMilli) return sign + Decimal(u, kMicro) + "µs";
  if (u < kSecond) return sign + Decimal(u, kMilli) + "ms";
  uint64_t hours = u / (3600 * kSecond);
  u %= 3600 * kSecond;
  uint64_t minutes = u / (60 * kSecond);
  u %= 60 * kSecond;
  std::string out = sign;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Once hours are printed, zero minutes are too: 7200 seconds gives "2h0m0s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  return out + Decimal(u, kSecond) + "s";
}

}  // namespace quelmar
