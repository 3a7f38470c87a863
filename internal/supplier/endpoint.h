// Request records of the supplier routes and their endpoints.
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/supplier/service.h"

namespace quelmar::supplier {

// GET /supplier: the list's filter and its page.
struct GetSupplierRequest : SupplierFilter {
  httpkit::Pagination Pagination;
};

// POST /supplier: the five texts as sent.
struct CreateSupplierRequest : SaveSupplierParams {};

// PUT /supplier/{id}: the path id and the texts as sent.
struct UpdateSupplierRequest : SaveSupplierParams {
  int64_t ID = 0;
};

// The request records as the internal log texts print them.
std::string Describe(const GetSupplierRequest& r);
std::string Describe(const CreateSupplierRequest& r);
std::string Describe(const UpdateSupplierRequest& r);

using createSupplierResponse = httpkit::CreatedResponse;
using UpdateSupplierResponse = httpkit::UpdatedResponse;

// A failure is a server error: "failed to fetch supplier for request
// <request>, <error>".
Result<SupplierResponse> GetSupplierEndpoint(const SupplierReaderService& fetcher, httpkit::RequestContext&,
                                             GetSupplierRequest& req);
// A taken code, e-mail or phone answers 409 "supplier already exist <error>";
// anything else is "failed to create supplier with params <request>, <error>".
Result<createSupplierResponse> CreateSupplierEndpoint(const SupplierWriterService& creator, httpkit::RequestContext&,
                                                      CreateSupplierRequest& req);
// No such supplier answers 400 with the error's text, a taken code, e-mail or
// phone 409 as on creation; anything else is "failed to update supplier with
// params <request>, <error>".
Result<UpdateSupplierResponse> UpdateSupplierEndpoint(const SupplierWriterService& updater, httpkit::RequestContext&,
                                                      UpdateSupplierRequest& req);

}  // namespace quelmar::supplier
