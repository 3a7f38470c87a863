/*
 * Tests ASCII directly and looks up runes from 0x80 on by binary search in the included tables.
 * These must be sorted by lo and must not overlap, since only the last entry starting at or before
 * the rune is examined.
 */
#include "internal/product/unicode_class.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quelmar::product {
namespace {

struct CodeRange {
  char32_t lo, hi;
};
struct LowerRun {
  char32_t lo, hi;
  int32_t delta;
  int32_t stride;
};

#include "internal/product/unicode_tables.inc"

}  // namespace

char32_t SimpleLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  // The last run that starts at or before r.
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), r,
                             [](char32_t v, const LowerRun& run) { return v < run.lo; });
  if (it == std::begin(kLowerRuns)) return r;
  --it;
  // In a run from 0x100 with stride 2 and delta 1, 0x102 becomes 0x103, while 0x101 falls between
  // steps and stays.
  if (r > it->hi || (r - it->lo) % char32_t(it->stride) != 0) return r;
  return char32_t(int32_t(r) + it->delta);
}

bool IsLetterOrDigit(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  auto it = std::upper_bound(std::begin(kLetterOrDigit), std::end(kLetterOrDigit), r,
                             [](char32_t v, const CodeRange& range) { return v < range.lo; });
  if (it == std::begin(kLetterOrDigit)) return false;
  --it;
  return r <= it->hi;
}

}  // namespace quelmar::product
