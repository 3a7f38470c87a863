// The request decoder of the option list.
#pragma once

#include <memory>
#include <string_view>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_schema.h"
#include "internal/options/endpoint.h"

namespace quelmar::options {

extern const std::string_view kGetOptionsSchema;

// GET /options: schema, paging, then "filter[id]" (400 "id <raw> is not
// valid"); a request with both a bad page value and a bad id answers the
// paging error.
class GetOptionsRequestDecoder {
 public:
  GetOptionsRequestDecoder();
  Result<GetOptionsRequest> operator()(const httpkit::Request& request) const;

 private:
  std::shared_ptr<const httpkit::JsonSchemaValidator> validator_;  // constant after construction
};

}  // namespace quelmar::options
