/*
 * Refuses amounts outside the permitted range with an error that quotes the name and the number.
 */
#include "internal/core/amount.h"

#include <charconv>
#include <cstdlib>

namespace quelmar {

std::string MessageNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  // Reads the exponent after rounding to the shortest digits: 999999 gives "9.99999e+05", so 5 and
  // fixed "999999"; 1000000 gives 6 and stays "1e+06".
  const int exponent = std::atoi(text.c_str() + text.find('e') + 1);
  if (exponent < -4 || exponent >= 6) return text;
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

Status CheckAmount(std::string_view name, double value) {
  if (InAmountRange(value)) return Status::OK();
  return Status::Coded(kErrAmountOutOfRange, 0, std::string(name) + " " + MessageNumber(value) + " is out of range");
}

}  // namespace quelmar
