/*
 * Turns the page[number] and page[limit] query parameters into a page number, a limit and a row
 * offset. The NewPagination overloads differ just in where they look the two values up; Build
 * holds the rules for all of them. Text that is not an integer is a client error, while a missing,
 * empty or out-of-range number falls back to a default.
 */
#include "internal/httpkit/pagination.h"

#include <charconv>
#include <limits>
#include <optional>

#include "internal/core/describe.h"
#include "internal/core/text.h"
#include "internal/httpkit/errors.h"

namespace quelmar::httpkit {
namespace {

constexpr int64_t kMaxLimit = 1000;

std::optional<std::string> First(const std::multimap<std::string, std::string>& query, const std::string& key) {
  // lower_bound gives the first entry not less than key, which may be a different key, hence the
  // check below.
  auto it = query.lower_bound(key);  // equal keys keep their order: the first sent
  if (it == query.end() || it->first != key) return std::nullopt;
  return it->second;
}

Result<Pagination> Build(const std::optional<std::string>& number, const std::optional<std::string>& limit) {
  // Zero stands for "not given" and lies outside the accepted range, so it leads to the default.
  // The limit is parsed first: if both values are bad, the error names the limit.
  int64_t limit_value = 0;
  if (limit && !limit->empty()) {
    auto parsed = ParseInt64(*limit);
    if (!parsed) return NewClientError("limit " + *limit + " is not valid");
    limit_value = *parsed;
  }
  int64_t number_value = 0;
  if (number && !number->empty()) {
    auto parsed = ParseInt64(*number);
    if (!parsed) return NewClientError("number " + *number + " is not valid");
    number_value = *parsed;
  }
  Pagination page;
  page.PageNumber = number_value > 0 ? number_value : 1;
  // Out-of-range limits become 1000, not the nearest bound: -5 and 5000 both give 1000. Page 3
  // with limit 20 gives offset 2 * 20 = 40.
  page.Limit = limit_value >= 1 && limit_value <= kMaxLimit ? limit_value : kMaxLimit;
  // A page so far out that its offset does not fit is past every row.
  if (__builtin_mul_overflow(page.PageNumber - 1, page.Limit, &page.Offset)) {
    page.Offset = std::numeric_limits<int64_t>::max();
  }
  return page;
}

}  // namespace

std::string Describe(const Pagination& page) {
  // The qualification is needed: plain Describe would find this function and hide the outer one.
  return quelmar::Describe("httpkit.Pagination")
      .Field("PageNumber", page.PageNumber)
      .Field("Limit", page.Limit)
      .Field("Offset", page.Offset)
      .Done();
}

Result<Pagination> NewPagination(const std::multimap<std::string, std::string>& query) {
  return Build(First(query, "page[number]"), First(query, "page[limit]"));
}

Result<Pagination> NewPagination(const std::map<std::string, std::string>& first_values) {
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = first_values.find(key);
    if (it == first_values.end()) return std::nullopt;
    return it->second;
  };
  return Build(value("page[number]"), value("page[limit]"));
}

Result<Pagination> NewPagination(const Request& request) {
  return Build(request.QueryValue("page[number]"), request.QueryValue("page[limit]"));
}

}  // namespace quelmar::httpkit
