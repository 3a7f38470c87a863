// Request records of the purchase routes and their endpoints.
#pragma once

#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/purchase/service.h"

namespace quelmar::purchase {

// GET /purchase: the list's filter and its page.
struct GetPurchaseRequest : PurchaseOrderFilter {
  httpkit::Pagination Pagination;
};

// POST /purchase: the body as decoded. Its `user` is required by the schema
// but not used: the purchase is recorded for the token's user.
struct CreatePurchaseOrderRequest : SavePurchaseParams {};

// The request records as the internal log texts print them.
std::string Describe(const GetPurchaseRequest& r);
std::string Describe(const CreatePurchaseOrderRequest& r);

using createPurchaseOrderResponse = httpkit::CreatedResponse;

// The endpoints, bound to their services by the domain (app::Bind).
Result<PurchaseOrderResponse> GetPurchaseEndpoint(const PurchaseOrderReaderService& reader, httpkit::RequestContext&,
                                                  GetPurchaseRequest& req);
// The acting user is the one the permission check put into the context
// (400 "invalid request, missing user id" without one). The refusals of the
// creation answer 400 with their text; anything else is a server error.
Result<createPurchaseOrderResponse> CreatePurchaseEndpoint(const PurchaseCreatorService& creator,
                                                           httpkit::RequestContext& ctx,
                                                           CreatePurchaseOrderRequest& req);

}  // namespace quelmar::purchase
