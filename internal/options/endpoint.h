// The option list endpoint.
#pragma once

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/pagination.h"
#include "internal/options/service.h"

namespace quelmar::options {

// GET /options: the filter and its page.
struct GetOptionsRequest : OptionsFilter {
  httpkit::Pagination Pagination;
};
std::string Describe(const GetOptionsRequest& r);

// A failure is a server error.
Result<OptionsResponse> GetOptionsEndpoint(const OptionsReaderService& s, httpkit::RequestContext&,
                                           GetOptionsRequest& req);

}  // namespace quelmar::options
