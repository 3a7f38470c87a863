/*
 * Connects the supplier routes to the supplier services: each endpoint passes its request on, and
 * an ErrorAnswers table turns a failure into the HTTP answer. The tables match on the named error
 * kinds that the service sets, so a kind changed there has to be changed here too. The Describe
 * overloads supply the request text that goes into those answers.
 */
#include "internal/supplier/endpoint.h"

#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"
#include "internal/supplier/errors.h"

namespace quelmar::supplier {

namespace {

// Shared by creation and update, so that a taken value gets the same 409 on both routes.
constexpr httpkit::ClientAnswer kTaken{ErrUniqueConstraintViolation, 409, httpkit::MessageForm::kList,
                                       "supplier already exist {error}"};
const httpkit::ErrorAnswers kListAnswers{"failed to fetch supplier for request {request}, {error}"};
const httpkit::ErrorAnswers kCreateAnswers{"failed to create supplier with params {request}, {error}", {kTaken}};
// A missing supplier is listed with 400, not 404; kinds outside this list fall to the general
// text.
const httpkit::ErrorAnswers kUpdateAnswers{"failed to update supplier with params {request}, {error}",
                                           {{ErrSupplierNotFound, 400}, kTaken}};

// Appends to the caller's description and hands the same object back, which lets the update print
// its ID before the five shared texts.
quelmar::Describe& Texts(quelmar::Describe& d, const SaveSupplierParams& p) {
  return d.Field("Name", p.Name)
      .Field("Email", p.Email)
      .Field("Code", p.Code)
      .Field("Phone", p.Phone)
      .Field("Address", p.Address);
}

}  // namespace

std::string Describe(const GetSupplierRequest& r) {
  return quelmar::Describe("endpoint.GetSupplierRequest")
      .Field("ID", r.ID)
      .Field("Name", r.Name)
      .Field("Email", r.Email)
      .Field("Phone", r.Phone)
      .Field("Code", r.Code)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

std::string Describe(const CreateSupplierRequest& r) {
  quelmar::Describe d("endpoint.CreateSupplierRequest");
  return Texts(d, r).Done();
}

std::string Describe(const UpdateSupplierRequest& r) {
  quelmar::Describe d("endpoint.UpdateSupplierRequest");
  d.Field("ID", r.ID);
  return Texts(d, r).Done();
}

Result<SupplierResponse> GetSupplierEndpoint(const SupplierReaderService& fetcher, httpkit::RequestContext&,
                                             GetSupplierRequest& req) {
  FindSupplierParams params;
  // Copies just the filter part of the request. The page lives outside SupplierFilter, so Limit
  // and Offset have to be set separately below.
  static_cast<SupplierFilter&>(params) = req;
  params.Limit = req.Pagination.Limit;
  params.Offset = req.Pagination.Offset;
  return kListAnswers.Of(fetcher.FindSupplier(params), req);
}

Result<createSupplierResponse> CreateSupplierEndpoint(const SupplierWriterService& creator, httpkit::RequestContext&,
                                                      CreateSupplierRequest& req) {
  // The request is passed twice: once as the values to save, once for the text of a failure.
  auto created = kCreateAnswers.Of(creator.CreateSupplier(req), req);
  if (!created.ok()) return created.status();
  // Of the supplier that comes back, the answer carries the ID alone, which is also the one field
  // the service fills.
  return createSupplierResponse{created->ID};
}

Result<UpdateSupplierResponse> UpdateSupplierEndpoint(const SupplierWriterService& updater, httpkit::RequestContext&,
                                                      UpdateSupplierRequest& req) {
  auto updated = kUpdateAnswers.Of(updater.UpdateSupplier(req.ID, req), req);
  if (!updated.ok()) return updated.status();
  return UpdateSupplierResponse{updated->ID};
}

}  // namespace quelmar::supplier
