/*
 * Declares which query keys the summary accepts and maps them onto GetSummaryRequest, with the
 * schema and the field list naming the same three keys.
 */
#include "internal/summary/transport.h"

namespace quelmar::summary {

// A query with just filter[user_id] matches no branch of anyOf and is refused; either date alone
// is enough. The user id is a string here because query values are text.
const char kGetSummaryQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get summary request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "filter[date_from]": {"type": "string", "format": "date-time"},
    "filter[date_to]": {"type": "string", "format": "date-time"},
    "filter[user_id]": {"type": "string"}
  },
  "anyOf": [
    {"required": ["filter[date_from]"]},
    {"required": ["filter[date_to]"]},
    {"required": ["filter[date_from]", "filter[date_to]"]}
  ]
})";

httpkit::ListQuery<GetSummaryRequest> GetSummaryRequestDecoder() {
  return httpkit::ListQuery<GetSummaryRequest>(kGetSummaryQuerySchema)
      .DateTime("filter[date_from]", &GetSummaryRequest::DateFrom, "dateFrom")
      .DateTime("filter[date_to]", &GetSummaryRequest::DateTo, "dateTo")
      .Int("filter[user_id]", &GetSummaryRequest::UserID, "user_id");
}

}  // namespace quelmar::summary
