// Request records of the payment-method routes and their endpoints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/payment_method/service.h"

namespace quelmar::payment_method {

// GET /payment-methods: the filter (an empty flag or priority is no value)
// and its page.
struct GetPaymentMethodRequest : PaymentMethodFilter {
  httpkit::Pagination Pagination;
};

// POST /payment-methods: an absent "active" is true, "priority" 0, "is_cash" false.
struct CreatePaymentMethodRequest : SavePaymentMethodParams {
  CreatePaymentMethodRequest() { Active = true; }
};

// PUT /payment-methods/{id}: an absent "active" or "is_cash" is false, "priority" 0.
struct UpdatePaymentMethodRequest : UpdatePaymentMethodParams {};  // ID: the path's id

std::string Describe(const GetPaymentMethodRequest& r);
std::string Describe(const CreatePaymentMethodRequest& r);
std::string Describe(const UpdatePaymentMethodRequest& r);

using createPaymentMethodResponse = httpkit::CreatedResponse;
using updatePaymentMethodResponse = httpkit::UpdatedResponse;

// Failures are server errors: "failed to fetch data for request <request>, <error>".
Result<PaymentMethodResponse> GetPaymentMethodEndpoint(const PaymentMethodService& s, httpkit::RequestContext&,
                                                       GetPaymentMethodRequest& req);
// A taken name answers 409 with the error's text; other failures are server
// errors: "failed to create payment method with params <request>, <error>".
Result<createPaymentMethodResponse> CreatePaymentMethodEndpoint(const PaymentMethodService& s,
                                                                httpkit::RequestContext&,
                                                                CreatePaymentMethodRequest& req);
// No such method answers 400, a taken name 409, each with the error's text;
// other failures are server errors: "failed to update payment method with
// params <request>, <error>".
Result<updatePaymentMethodResponse> UpdatePaymentMethodEndpoint(const PaymentMethodService& s,
                                                                httpkit::RequestContext&,
                                                                UpdatePaymentMethodRequest& req);

}  // namespace quelmar::payment_method
