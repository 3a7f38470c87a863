// Request records of the sales-return routes and their endpoints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/order_return/service.h"

namespace quelmar::order_return {

// GET /sales-return: the list's filter and its page.
struct GetSalesReturnRequest : SalesReturnFilter {
  httpkit::Pagination Pagination;
};

// POST /sales-return: the parameters of the return as the body gives them;
// the endpoint adds the acting user.
struct CreateSalesReturnRequest : SaveSalesReturnParams {};

// The request records as the internal log texts print them.
std::string Describe(const GetSalesReturnRequest& r);
std::string Describe(const CreateSalesReturnRequest& r);

using createSalesReturnResponse = httpkit::CreatedResponse;

// The endpoints, bound to their services by the domain (app::Bind).
Result<SalesReturnResponse> GetSalesReturnEndpoint(const SalesReturnReaderService& fetcher, httpkit::RequestContext&,
                                                   GetSalesReturnRequest& req);
// The acting user is the one the permission check put into the context
// (400 "invalid request, missing user id" without one); a refusal of the
// return rules answers 400 with its text.
Result<createSalesReturnResponse> CreateSalesReturnEndpoint(const SalesReturnWriterService& creator,
                                                            httpkit::RequestContext& ctx,
                                                            CreateSalesReturnRequest& req);

}  // namespace quelmar::order_return
