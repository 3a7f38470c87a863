/*
 * Connects the payment-method routes to PaymentMethodService. Each endpoint makes one service call
 * with the decoded request and passes the result through a table of error answers, which holds the
 * message template and the error kinds that have a status of their own. On success the list is
 * answered whole, while a creation or an update answers the ID alone. The Describe overloads write
 * the requests as text.
 */
#include "internal/payment_method/endpoint.h"

#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::payment_method {

namespace {

// No error kind is listed, so a failed list has no status of its own, whatever its cause.
const httpkit::ErrorAnswers kListAnswers{"failed to fetch data for request {request}, {error}"};
const httpkit::ErrorAnswers kCreateAnswers{"failed to create payment method with params {request}, {error}",
                                           {{ErrPaymentMethodAlreadyExists, 409}}};
// The kinds are those that UpdatePaymentMethod puts on its errors; a new kind in the service needs
// an entry here to get its own status.
const httpkit::ErrorAnswers kUpdateAnswers{"failed to update payment method with params {request}, {error}",
                                           {{ErrPaymentMethodNotFound, 400}, {ErrPaymentMethodAlreadyExists, 409}}};

// Takes the base record, so creation and update requests share one field list. It returns the
// describer it was given, which lets the caller finish the chain with Done.
quelmar::Describe& DescribeValues(quelmar::Describe& d, const SavePaymentMethodParams& p) {
  return d.Field("Name", p.Name).Field("Active", p.Active).Field("Priority", p.Priority).Field("IsCash", p.IsCash);
}

}  // namespace

std::string Describe(const GetPaymentMethodRequest& r) {
  // The quelmar:: prefix is needed: inside this namespace the plain name Describe finds these
  // functions and not the class.
  return quelmar::Describe("endpoint.GetPaymentMethodRequest")
      .Field("ID", r.ID)
      .Field("Name", r.Name)
      .Field("Active", r.Active)
      .Field("Priority", r.Priority)
      .Field("IsCash", r.IsCash)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

std::string Describe(const CreatePaymentMethodRequest& r) {
  quelmar::Describe d("endpoint.CreatePaymentMethodRequest");
  return DescribeValues(d, r).Done();
}

std::string Describe(const UpdatePaymentMethodRequest& r) {
  quelmar::Describe d("endpoint.UpdatePaymentMethodRequest");
  // The ID goes in before the shared values, so the text runs ID, Name, Active, Priority, IsCash.
  d.Field("ID", r.ID);
  return DescribeValues(d, r).Done();
}

Result<PaymentMethodResponse> GetPaymentMethodEndpoint(const PaymentMethodService& s, httpkit::RequestContext&,
                                                       GetPaymentMethodRequest& req) {
  // The request serves as the filter through its base class; the page is passed separately,
  // because the filter has no limit or offset.
  return kListAnswers.Of(s.GetPaymentMethods(req, req.Pagination.Limit, req.Pagination.Offset), req);
}

Result<createPaymentMethodResponse> CreatePaymentMethodEndpoint(const PaymentMethodService& s,
                                                                httpkit::RequestContext&,
                                                                CreatePaymentMethodRequest& req) {
  auto created = kCreateAnswers.Of(s.CreatePaymentMethod(req), req);
  // The status has already been through the error table, so it is returned unchanged.
  if (!created.ok()) return created.status();
  return createPaymentMethodResponse{created->row.ID};
}

Result<updatePaymentMethodResponse> UpdatePaymentMethodEndpoint(const PaymentMethodService& s,
                                                                httpkit::RequestContext&,
                                                                UpdatePaymentMethodRequest& req) {
  auto updated = kUpdateAnswers.Of(s.UpdatePaymentMethod(req), req);
  if (!updated.ok()) return updated.status();
  return updatePaymentMethodResponse{updated->row.ID};
}

}  // namespace quelmar::payment_method
