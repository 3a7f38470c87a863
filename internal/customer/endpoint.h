// Request records of the customer routes and their endpoints.
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/status.h"
#include "internal/customer/service.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"

namespace quelmar::customer {

// GET /customer and GET /customer/download: the filter, search and sort,
// and the page (which the download ignores).
struct GetCustomerRequest : CustomerFilter {
  httpkit::Pagination Pagination;
};

// POST /customer: the four texts as sent (an absent key is empty).
struct CreateCustomerRequest : SaveCustomerParams {};

// PUT /customer/{id}: the path id and the four texts.
struct UpdateCustomerRequest : SaveCustomerParams {
  int64_t ID = 0;
};

// The file bytes of the download, written by encodeDownloadResponse.
struct DownloadCustomerResponse {
  // Mutable so that the encoder, which sees the answer as const, hands the
  // bytes on instead of copying the file.
  mutable std::string Body;
};

std::string Describe(const GetCustomerRequest& r);
std::string Describe(const CreateCustomerRequest& r);
std::string Describe(const UpdateCustomerRequest& r);

using createCustomerResponse = httpkit::CreatedResponse;
using UpdateCustomerResponse = httpkit::UpdatedResponse;

// Failures are server errors: "failed to fetch Customer for request <request>, <error>".
Result<CustomerResponse> GetCustomerEndpoint(const CustomerReaderService& s, httpkit::RequestContext&,
                                             GetCustomerRequest& req);
// Failures (a phone or e-mail that another customer has among them) are
// server errors: "failed to create customer with params <request>, <error>".
Result<createCustomerResponse> CreateCustomerEndpoint(const CustomerWriterService& s, httpkit::RequestContext&,
                                                      CreateCustomerRequest& req);
// No such customer answers 400 with the error's text; other failures are
// server errors: "failed to Update customer with params <request>, <error>".
Result<UpdateCustomerResponse> UpdateCustomerEndpoint(const CustomerWriterService& s, httpkit::RequestContext&,
                                                      UpdateCustomerRequest& req);
// Every matching customer, unpaged, as the CSV file. Failures are server
// errors: "failed to fetch customer data for download: <error>",
// "failed to generate CSV: <error>".
Result<DownloadCustomerResponse> DownloadCustomerEndpoint(const CustomerReaderService& s, httpkit::RequestContext&,
                                                          GetCustomerRequest& req);

// The file: a header row "ID,Name,Email,Phone,Address,Balance", then one
// row per customer with the balance to three decimals.
[[nodiscard]] Result<std::string> generateCustomerCSV(const std::vector<CustomerAnswer>& customers);

}  // namespace quelmar::customer
