/*
 * Holds the schema for the option list's query string and the decoder that copies accepted
 * parameters into the request.
 */
#include "internal/options/transport.h"

namespace quelmar::options {

// Ids and page values are still strings here; turning them into numbers is the decoder's work. A
// parameter not listed is refused.
const std::string_view kGetOptionsSchema = R"json({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get Options request",
  "type": "object",
  "properties": {
    "filter[name]": {"type": "string", "minLength": 1},
    "filter[id]": {"type": "string"},
    "page[number]": {"type": "string", "pattern": ".+"},
    "page[limit]": {"type": "string", "pattern": ".+"}
  },
  "additionalProperties": false
})json";

httpkit::ListQuery<GetOptionsRequest> GetOptionsRequestDecoder() {
  using R = GetOptionsRequest;
  return httpkit::ListQuery<R>(kGetOptionsSchema)
      .Text("filter[name]", &R::Name)
      .Paging(&R::Pagination)
      .Int("filter[id]", &R::ID, "id");
}

}  // namespace quelmar::options
