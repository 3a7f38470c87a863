/*
 * Connects the decoded adjustment requests to the reader and creator services. Each endpoint
 * passes its service's result, with the request, through a table of error answers, and the
 * Describe functions give the requests a text form. Creating also takes the acting user from the
 * request context first.
 */
#include "internal/inventory_adjustment/endpoint.h"

#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"
#include "internal/product/errors.h"
#include "internal/warehouse/errors.h"

namespace quelmar::inventory_adjustment {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch data for request {request}, {error}"};
// InventoryAdjustmentWriter::Save refuses with these two kinds when a warehouse or product is
// missing or deleted.
const httpkit::ErrorAnswers kCreateAnswers{"failed to create adjustment with params {request}, {error}",
                                           {{warehouse::ErrWarehouseNotFound, 400}, {product::kErrProductNotFound, 400}}};

}  // namespace

std::string Describe(const GetAdjustmentRequest& r) {
  return quelmar::Describe("endpoint.GetAdjustmentRequest")
      .Field("ID", r.ID)
      .Field("DatetimeFrom", r.DateFrom)
      .Field("DatetimeTo", r.DateTo)
      .Field("WarehouseID", r.WarehouseID)
      .Field("UserID", r.UserID)
      .Field("ProductID", r.ProductID)
      .Field("Type", r.Type)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

// "User" shows the id sent in the body, not the acting user that CreateAdjustmentEndpoint puts
// into UserId.
std::string Describe(const CreateAdjustmentRequest& r) {
  return quelmar::Describe::Plain()
      .Raw("Warehouse", quelmar::Describe::Plain().Field("Id", r.WarehouseId).Done())
      .Raw("User", quelmar::Describe::Plain().Field("Id", r.SentUserId).Done())
      .Field("Reason", r.Reason)
      .Field("Type", r.Type)
      .Field("ReferenceNote", r.ReferenceNote)
      .Raw("Items", DescribeList("", r.Items, [](const SaveAdjustmentItemParams& item) {
             return quelmar::Describe::Plain()
                 .Field("ProductId", item.ProductId)
                 .Field("PreviousQty", item.PreviousQty)
                 .Field("Qty", item.Qty)
                 .Field("NewQty", item.NewQty)
                 .Field("ReasonDetail", item.ReasonDetail)
                 .Done();
           }))
      .Done();
}

Result<InventoryAdjustmentResponse> GetAdjustmentEndpoint(const InventoryAdjustmentReaderService& s,
                                                          httpkit::RequestContext&, GetAdjustmentRequest& req) {
  // The request derives from the filter, so it serves as the filter itself, with the page's limit
  // and offset beside it.
  return kListAnswers.Of(s.FindAdjustments({{req}, req.Pagination.Limit, req.Pagination.Offset}), req);
}

Result<createAdjustmentResponse> CreateAdjustmentEndpoint(const AdjustmentCreatorService& s,
                                                          httpkit::RequestContext& ctx, CreateAdjustmentRequest& req) {
  // This must come before CreateAdjustment, which receives the acting user inside req. A context
  // without a user gives 0.
  req.UserId = httpkit::GetUserID(ctx).value_or(0);
  auto created = kCreateAnswers.Of(s.CreateAdjustment(req), req);
  if (!created.ok()) return created.status();
  // The answer carries the new id alone, not the whole saved adjustment.
  return createAdjustmentResponse{created->ID};
}

}  // namespace quelmar::inventory_adjustment
