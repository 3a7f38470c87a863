// Request records of the ledger routes and their endpoints.
#pragma once

#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/supplier_account/service.h"

namespace quelmar::supplier_account {

// GET /supplier-account: the list's filter and its page.
struct GetSupplierAccountRequest : SupplierAccountFilter {
  httpkit::Pagination Pagination;
};

// POST /supplier-account: the entry as sent, its day converted.
struct CreateSupplierAccountRequest : SaveSupplierAccountParams {};

// The request records as the internal log texts print them.
std::string Describe(const GetSupplierAccountRequest& r);
std::string Describe(const CreateSupplierAccountRequest& r);

using createSupplierAccountResponse = httpkit::CreatedResponse;

// A failure is a server error: "failed to fetch supplier account for request
// <request>, <error>".
Result<SupplierAccountResponse> GetSupplierAccountEndpoint(const SupplierAccountReaderService& fetcher,
                                                           httpkit::RequestContext&, GetSupplierAccountRequest& req);
// The refusals of the creator answer 400 with their full text; any
// other failure is "failed to create supplier account with params
// <request>, <error>".
Result<createSupplierAccountResponse> CreateSupplierAccountEndpoint(const SupplierAccountCreator& creator,
                                                                    httpkit::RequestContext&,
                                                                    CreateSupplierAccountRequest& req);

}  // namespace quelmar::supplier_account
