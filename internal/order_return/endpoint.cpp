/*
 * Joins the sales-return routes to their services: each endpoint passes the decoded request on and
 * gives any error a text that quotes the request through Describe. The creation first completes
 * the request with the acting user, which the body does not supply.
 */
#include "internal/order_return/endpoint.h"

#include "internal/core/amount.h"
#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"
#include "internal/order_return/errors.h"

namespace quelmar::order_return {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch data for request {request}, {error}"};
// The two kinds listed are refusals the client can correct, so they answer 400. A new refusal kind
// of the return rules needs its own entry here to do the same.
const httpkit::ErrorAnswers kCreateAnswers{"failed to create sales return with params {request}, {error}",
                                           {{ErrClientFault, 400}, {kErrAmountOutOfRange, 400}}};

}  // namespace

std::string Describe(const GetSalesReturnRequest& r) {
  return quelmar::Describe("endpoint.GetSalesReturnRequest")
      .Field("ID", r.ID)
      .Field("OrderID", r.OrderID)
      .Field("CustomerID", r.CustomerID)
      .Field("DateFrom", r.DateFrom)
      .Field("DateTo", r.DateTo)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

std::string Describe(const CreateSalesReturnRequest& r) {
  // Plain starts the text without the type name that the list request prints.
  return quelmar::Describe::Plain()
      .Field("OrderID", r.OrderID)
      .Field("Reason", r.Reason)
      .Field("DeductionAmount", r.DeductionAmount)
      .Field("CreditReductionAmount", r.CreditReductionAmount)
      .Raw("Items", DescribeList("", r.Items, [](const SaveReturnItemsParams& i) {
             return quelmar::Describe::Plain()
                 .Field("ProductID", i.ProductID)
                 .Field("Qty", i.Qty)
                 .Field("Price", i.Price)
                 .Field("OptionId", i.OptionID)
                 .Field("OptionValueId", i.OptionValueId)
                 .Done();
           }))
      .Done();
}

Result<SalesReturnResponse> GetSalesReturnEndpoint(const SalesReturnReaderService& fetcher, httpkit::RequestContext&,
                                                   GetSalesReturnRequest& req) {
  // The inner braces copy only the filter part of the request into the service's parameters; the
  // page follows as limit and offset.
  return kListAnswers.Of(fetcher.FindSalesReturns({{req}, req.Pagination.Limit, req.Pagination.Offset}), req);
}

Result<createSalesReturnResponse> CreateSalesReturnEndpoint(const SalesReturnWriterService& creator,
                                                            httpkit::RequestContext& ctx,
                                                            CreateSalesReturnRequest& req) {
  auto user = httpkit::GetUserID(ctx);
  if (!user) return Status::ClientList(400, {"invalid request, missing user id"});
  // Has to be set before CreateReturn, which receives the request itself as its parameters.
  req.UserID = *user;
  auto created = kCreateAnswers.Of(creator.CreateReturn(req), req);
  if (!created.ok()) return created.status();
  return createSalesReturnResponse{created->ID};
}

}  // namespace quelmar::order_return
