// Request decoders of the customer routes. Each checks its JSON Schema
// first; every other 400 is a client error whose message is a list of one
// text.
#pragma once

#include "internal/customer/endpoint.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"

namespace quelmar::customer {

extern const char kGetCustomerQuerySchema[];
extern const char kCreateCustomerSchema[];
extern const char kUpdateCustomerSchema[];

// GET /customer (and the download): the schema, the page, "filter[id]"
// ("id <v> is not valid"); then the phone filter is cleaned by
// cleanPhoneNumber, and so is a search text that is digits and blanks only.
class GetCustomerRequestDecoder {
 public:
  GetCustomerRequestDecoder();
  [[nodiscard]] Result<GetCustomerRequest> operator()(const httpkit::Request& request) const;

 private:
  httpkit::ListQuery<GetCustomerRequest> keys_;
};

// The download decodes exactly as the list.
using DownloadCustomerRequestDecoder = GetCustomerRequestDecoder;

// POST /customer: the phone is taken as sent.
[[nodiscard]] httpkit::JsonBodyDecoder<CreateCustomerRequest> CreateCustomerRequestDecoder();

// PUT /customer/{id}: the body first, then the path id ("id <v> is not valid").
[[nodiscard]] httpkit::BodyWithPathId<UpdateCustomerRequest> UpdateCustomerRequestDecoder();

// The file answer: "text/csv", "attachment; filename=customers_report.csv", 200.
Status encodeDownloadResponse(httpkit::Response& response, const DownloadCustomerResponse& answer);

}  // namespace quelmar::customer
