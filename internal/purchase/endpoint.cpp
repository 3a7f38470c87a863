/*
 * Turns decoded purchase requests into service calls and the services' results into answers. Each
 * endpoint copies its request into the service's parameter record, makes the call and passes the
 * result through an answer table, along with the request that the table's message text mentions.
 * The Describe overloads render a request record as text. Nothing is kept between calls.
 */
#include "internal/purchase/endpoint.h"

#include "internal/core/amount.h"
#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"
#include "internal/warehouse/errors.h"

namespace quelmar::purchase {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch data for request {request}, {error}"};
const httpkit::ErrorAnswers kCreateAnswers{"failed to create Purchase with params {request}, {error}",
                                           {{ErrNotFound, 400},
                                            {ErrPaymentExceedsTotal, 400},
                                            {ErrInvalidPaymentData, 400},
                                            {warehouse::ErrWarehouseNotFound, 400},
                                            {kErrAmountOutOfRange, 400}}};

}  // namespace

std::string Describe(const GetPurchaseRequest& r) {
  return quelmar::Describe("endpoint.GetPurchaseRequest")
      .Field("ID", r.ID)
      .Field("DatetimeFrom", r.DateFrom)
      .Field("DatetimeTo", r.DateTo)
      .Field("SupplierID", r.SupplierID)
      .Field("UserID", r.UserID)
      .Field("ProductID", r.ProductID)
      .Field("InvoiceReference", r.InvoiceReference)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

// The cast selects the overload for the base record; passing `r` as it is would pick this very
// function again and never return.
std::string Describe(const CreatePurchaseOrderRequest& r) { return Describe(static_cast<const SavePurchaseParams&>(r)); }

Result<PurchaseOrderResponse> GetPurchaseEndpoint(const PurchaseOrderReaderService& reader, httpkit::RequestContext&,
                                                  GetPurchaseRequest& req) {
  FindPurchaseParams params;
  // Copies the filter part alone. The page is not in the shared base, so its limit and offset are
  // carried over one by one below.
  static_cast<PurchaseOrderFilter&>(params) = req;
  params.Limit = req.Pagination.Limit;
  params.Offset = req.Pagination.Offset;
  return kListAnswers.Of(reader.FindPurchaseOrders(params), req);
}

Result<createPurchaseOrderResponse> CreatePurchaseEndpoint(const PurchaseCreatorService& creator,
                                                           httpkit::RequestContext& ctx,
                                                           CreatePurchaseOrderRequest& req) {
  auto user = httpkit::GetUserID(ctx);
  if (!user) return Status::ClientList(400, {"invalid request, missing user id"});
  SavePurchaseParams params = req;
  // Has to follow the copy above, which brings along the UserId of the body.
  params.UserId = *user;
  // The answer table gets the request as decoded, not `params` with the acting user filled in.
  auto created = kCreateAnswers.Of(creator.CreatePurchase(params), req);
  if (!created.ok()) return created.status();
  return createPurchaseOrderResponse{created->ID};
}

}  // namespace quelmar::purchase
