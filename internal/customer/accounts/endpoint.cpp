/*
 * Answers the ledger list: the request's filter and page go to the reader service, and
 * kListAnswers turns the outcome into the endpoint's result, with the request at hand for the
 * failure text.
 */
#include "internal/customer/accounts/endpoint.h"

#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::customer::accounts {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch Customer Account for request {request}, {error}"};

}  // namespace

std::string Describe(const GetCustomerAccountRequest& r) {
  return quelmar::Describe("endpoint.GetCustomerAccountRequest")
      .Field("ID", r.ID)
      .Field("CustomerId", r.CustomerId)
      .Field("Type", r.Type)
      .Field("Date", r.Date)
      .Field("OrderId", r.OrderId)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

Result<CustomerAccountResponse> GetCustomerAccountEndpoint(const CustomerAccountReaderService& s,
                                                           httpkit::RequestContext&, GetCustomerAccountRequest& req) {
  // The inner braces copy the request's CustomerAccountFilter base into the parameters. Limit and
  // Offset follow by position and share one type, so swapping them would still compile.
  return kListAnswers.Of(s.FindCustomerAccount({{req}, req.Pagination.Limit, req.Pagination.Offset}), req);
}

}  // namespace quelmar::customer::accounts
