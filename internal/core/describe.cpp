#include "internal/core/describe.h"

#include <charconv>
#include <cstdio>

namespace quelmar {

std::string ShortestDouble(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

}  // namespace quelmar
