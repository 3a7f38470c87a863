// Request record of the ledger route and its endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/customer/accounts/service.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/pagination.h"

namespace quelmar::customer::accounts {

// GET /customer/accounts: the ledger's filter and its page.
struct GetCustomerAccountRequest : CustomerAccountFilter {
  httpkit::Pagination Pagination;
};

std::string Describe(const GetCustomerAccountRequest& r);

// A failure is a server error: "failed to fetch Customer Account for
// request <request>, <error>".
Result<CustomerAccountResponse> GetCustomerAccountEndpoint(const CustomerAccountReaderService& s,
                                                           httpkit::RequestContext&, GetCustomerAccountRequest& req);

}  // namespace quelmar::customer::accounts
