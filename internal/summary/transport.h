// The request decoder of GET /summary.
#pragma once

#include "internal/httpkit/list_query.h"
#include "internal/summary/endpoint.h"

namespace quelmar::summary {

extern const char kGetSummaryQuerySchema[];

// The keys checked against their JSON Schema (one of the two dates
// required, no other key admitted), then "filter[date_from]" ("dateFrom
// <v> is not valid"), "filter[date_to]" ("dateTo ...") as RFC 3339 with the
// offset kept, and "filter[user_id]" ("user_id <v> is not valid").
[[nodiscard]] httpkit::ListQuery<GetSummaryRequest> GetSummaryRequestDecoder();

}  // namespace quelmar::summary
