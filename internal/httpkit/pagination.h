// Paging of the list routes: "page[number]" and "page[limit]".
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"

namespace quelmar::httpkit {

struct Pagination {
  int64_t PageNumber = 1;
  int64_t Limit = 1000;
  int64_t Offset = 0;
};

// From the first value of each key: a page number of 0 or less (or none) is
// 1; a limit outside 1..1000 (or none) is 1000; Offset = (PageNumber - 1) *
// Limit. A value that is not a decimal integer is a client error 400:
// ["limit <value> is not valid"] or ["number <value> is not valid"].
// "httpkit.Pagination{PageNumber:1, Limit:1000, Offset:0}", for internal log
// texts.
std::string Describe(const Pagination& page);

[[nodiscard]] Result<Pagination> NewPagination(const std::multimap<std::string, std::string>& query);
[[nodiscard]] Result<Pagination> NewPagination(const std::map<std::string, std::string>& first_values);
[[nodiscard]] Result<Pagination> NewPagination(const Request& request);

}  // namespace quelmar::httpkit
