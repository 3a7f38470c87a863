/*
 * Turns a decoded ledger request into one service call and the service's result into the route's
 * answer. The list call copies the filter and the page into the reader's parameters, while the
 * create call hands its request on unchanged. Both outcomes pass through an error table together
 * with the request, which the Describe overloads put into words for the failure text.
 */
#include "internal/supplier_account/endpoint.h"

#include "internal/core/amount.h"
#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"
#include "internal/supplier_account/errors.h"

namespace quelmar::supplier_account {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch supplier account for request {request}, {error}"};
// A refusal kind missing from this table is answered with the general text above instead of its
// own, so a new refusal in the creator needs an entry here.
const httpkit::ErrorAnswers kCreateAnswers{"failed to create supplier account with params {request}, {error}",
                                           {{ErrInvalidTransactionType, 400},
                                            {ErrAmountMustBePositive, 400},
                                            {ErrInvalidPurchaseReference, 400},
                                            {ErrPaymentExceedsInvoice, 400},
                                            {kErrAmountOutOfRange, 400}}};

}  // namespace

std::string Describe(const GetSupplierAccountRequest& r) {
  quelmar::Describe d("endpoint.GetSupplierAccountRequest");
  DescribeFilterFields(d, r);
  return d.Raw("Pagination", httpkit::Describe(r.Pagination)).Done();
}

std::string Describe(const CreateSupplierAccountRequest& r) {
  return quelmar::Describe("endpoint.CreateSupplierAccountRequest")
      .Field("SupplierId", r.SupplierId)
      .Field("TransactionType", r.TransactionType)
      .Field("ReferenceType", r.ReferenceType)
      .Field("ReferenceId", r.ReferenceId)
      .Field("Amount", r.Amount)
      .Field("PaymentMethod", r.PaymentMethod)
      .Field("Description", r.Description)
      .Field("Date", r.Date)
      .Done();
}

Result<SupplierAccountResponse> GetSupplierAccountEndpoint(const SupplierAccountReaderService& fetcher,
                                                           httpkit::RequestContext&, GetSupplierAccountRequest& req) {
  FindSupplierAccountParams params;
  // Assigning through the base reference copies the filter part alone, so the page's limit and
  // offset have to follow by hand.
  static_cast<SupplierAccountFilter&>(params) = req;
  params.Limit = req.Pagination.Limit;
  params.Offset = req.Pagination.Offset;
  return kListAnswers.Of(fetcher.FindSupplierAccount(params), req);
}

Result<createSupplierAccountResponse> CreateSupplierAccountEndpoint(const SupplierAccountCreator& creator,
                                                                    httpkit::RequestContext&,
                                                                    CreateSupplierAccountRequest& req) {
  auto created = kCreateAnswers.Of(creator.CreateSupplierAccount(req), req);
  // The status already carries the mapped text, and the new row's id may be read only after this
  // test.
  if (!created.ok()) return created.status();
  return createSupplierAccountResponse{created->ID};
}

}  // namespace quelmar::supplier_account
