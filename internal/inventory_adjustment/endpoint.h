// Request records of the adjustment routes and their endpoints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/inventory_adjustment/service.h"

namespace quelmar::inventory_adjustment {

// GET /inventory-adjustment: the list's filter and its page.
struct GetAdjustmentRequest : InventoryAdjustmentFilter {
  httpkit::Pagination Pagination;
};

// POST /inventory-adjustment: the parameters as the body gives them
// (WarehouseId from "warehouse": {"id": ...}); the endpoint adds the acting
// user, who comes from the token.
struct CreateAdjustmentRequest : SaveAdjustmentParams {
  int64_t SentUserId = 0;  // "user": {"id": ...}, read and not used
};

// The request records as the internal log texts print them.
std::string Describe(const GetAdjustmentRequest& r);
std::string Describe(const CreateAdjustmentRequest& r);

using createAdjustmentResponse = httpkit::CreatedResponse;

// The endpoints, bound to their services by the domain (app::Bind).
Result<InventoryAdjustmentResponse> GetAdjustmentEndpoint(const InventoryAdjustmentReaderService& s,
                                                          httpkit::RequestContext&, GetAdjustmentRequest& req);
// A warehouse or product that does not exist answers 400 with the error's
// text; the acting user is the one the permission check put into the context.
Result<createAdjustmentResponse> CreateAdjustmentEndpoint(const AdjustmentCreatorService& s,
                                                          httpkit::RequestContext& ctx, CreateAdjustmentRequest& req);

}  // namespace quelmar::inventory_adjustment
