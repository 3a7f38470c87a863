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
const httpkit::ErrorAnswers kUpdateAnswers{"failed to Update purchase with params {request}, {error}",
                                           {{ErrPurchaseNotFound, 400},
                                            {ErrPaymentExceedsTotal, 400},
                                            {ErrInvalidItemData, 400},
                                            {ErrInvalidPaymentData, 400},
                                            {kErrAmountOutOfRange, 400}}};
const httpkit::ErrorAnswers kDeleteAnswers{"failed to delete Purchase with params {request}, {error}",
                                           {{ErrPurchaseNotFound, 400}}};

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

std::string Describe(const CreatePurchaseOrderRequest& r) { return Describe(static_cast<const SavePurchaseParams&>(r)); }

std::string Describe(const UpdatePurchaseRequest& r) {
  return quelmar::Describe("endpoint.UpdatePurchaseRequest")
      .Field("ID", r.ID)
      .Raw("Params", Describe(static_cast<const SavePurchaseParams&>(r)))
      .Done();
}

std::string Describe(const DeletePurchaseOrderRequest& r) {
  return quelmar::Describe("endpoint.DeletePurchaseOrderRequest").Field("ID", r.ID).Done();
}

Result<PurchaseOrderResponse> GetPurchaseEndpoint(const PurchaseOrderReaderService& reader, httpkit::RequestContext&,
                                                  GetPurchaseRequest& req) {
  FindPurchaseParams params;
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
  params.UserId = *user;
  auto created = kCreateAnswers.Of(creator.CreatePurchase(params), req);
  if (!created.ok()) return created.status();
  return createPurchaseOrderResponse{created->ID};
}

Result<UpdatePurchaseResponse> UpdatePurchaseEndpoint(const PurchaseUpdateService& updater, httpkit::RequestContext&,
                                                      UpdatePurchaseRequest& req) {
  auto updated = kUpdateAnswers.Of(updater.UpdatePurchase(req.ID, req), req);
  if (!updated.ok()) return updated.status();
  return UpdatePurchaseResponse{updated->ID};
}

Result<deletePurchaseOrderResponse> DeletePurchaseEndpoint(const PurchaseDeleteService& deleter,
                                                           httpkit::RequestContext&, DeletePurchaseOrderRequest& req) {
  auto deleted = kDeleteAnswers.Of(deleter.Delete(req.ID), req);
  if (!deleted.ok()) return deleted.status();
  return deletePurchaseOrderResponse{*deleted};
}

}  // namespace quelmar::purchase
