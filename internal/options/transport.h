// The request decoder of the option list.
#pragma once

#include <string_view>

#include "internal/httpkit/list_query.h"
#include "internal/options/endpoint.h"

namespace quelmar::options {

extern const std::string_view kGetOptionsSchema;

// GET /options: schema, "filter[name]", paging, then "filter[id]" (400 "id
// <raw> is not valid"); a request with both a bad page value and a bad id
// answers the paging error.
[[nodiscard]] httpkit::ListQuery<GetOptionsRequest> GetOptionsRequestDecoder();

}  // namespace quelmar::options
