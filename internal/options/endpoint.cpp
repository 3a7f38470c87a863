/*
 * Turns a decoded option list request into one service call and, when that call fails, into an
 * error answer that quotes the described request and the cause.
 */
#include "internal/options/endpoint.h"

#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::options {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch options for request {request}, {error}"};

}  // namespace

std::string Describe(const GetOptionsRequest& r) {
  return quelmar::Describe("options.GetOptionsRequest")
      .Field("ID", r.ID)
      .Field("Name", r.Name)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

Result<OptionsResponse> GetOptionsEndpoint(const OptionsReaderService& s, httpkit::RequestContext&,
                                           GetOptionsRequest& req) {
  // The inner braces copy only the filter part of the request; the page travels beside it as limit
  // and offset.
  return kListAnswers.Of(s.FindOptions({{req}, req.Pagination.Limit, req.Pagination.Offset}), req);
}

}  // namespace quelmar::options
