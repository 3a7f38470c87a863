/*
 * Turns optional values and doubles into text for log records.
 */
#include "internal/core/describe.h"

#include <charconv>
#include <cstdio>

namespace quelmar {

std::string DescribeOptional(const std::optional<bool>& value) {
  if (!value) return "<nil>";
  return *value ? "true" : "false";
}

std::string DescribeOptional(const std::optional<double>& value) {
  return value ? ShortestDouble(*value) : std::string("<nil>");
}

std::string DescribeOptional(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : std::string("<nil>");
}

std::string ShortestDouble(double value) {
  char buf[64];
  // Without a format, to_chars picks the shorter notation, fixed on a tie: 100000 becomes "1e+05",
  // unlike in MessageNumber. It writes no terminator, hence the end pointer.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

}  // namespace quelmar
