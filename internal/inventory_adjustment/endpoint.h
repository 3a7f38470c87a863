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

// POST /inventory-adjustment: the body as sent.
struct CreateAdjustmentRequest {
  int64_t WarehouseId = 0;  // "warehouse": {"id": ...}
  int64_t UserId = 0;       // "user": {"id": ...}, read and not used: the acting user comes from the token
  std::string Reason;
  std::string Type;
  std::string ReferenceNote;
  struct Item {
    int64_t ProductId = 0;
    double PreviousQty = 0;
    double Qty = 0;
    double NewQty = 0;
    std::string ReasonDetail;
  };
  std::vector<Item> Items;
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
