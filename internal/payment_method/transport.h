// Request decoders of the payment-method routes. The list reads its keys
// without a JSON Schema; the bodies are checked against theirs first. Every
// 400 is a client error whose message is a list of one text.
#pragma once

#include <string_view>

#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/payment_method/endpoint.h"

namespace quelmar::payment_method {

extern const char kCreatePaymentMethodSchema[];
extern const char kUpdatePaymentMethodSchema[];

// GET /payment-methods, in this order: the page, "filter[id]" ("id <v> is
// not valid"), the texts "filter[name]", "filter[search]",
// "sort[order_by]" and "sort[direction]" (without the blanks at both ends),
// "filter[active]" ("active <v> is not valid"), "filter[priority]"
// ("priority <v> is not valid"), "filter[is_cash]" ("is_cash <v> is not
// valid").
[[nodiscard]] httpkit::ListQuery<GetPaymentMethodRequest> GetPaymentMethodRequestDecoder();

// POST /payment-methods: the schema, then the values, "priority" given as
// an integer or as digits ("invalid priority value: <why>"); a value that
// does not read answers "failed to decode request: <why>". An absent
// "active" is true.
[[nodiscard]] httpkit::JsonBodyDecoder<CreatePaymentMethodRequest> CreatePaymentMethodRequestDecoder();

// PUT /payment-methods/{id}: the body as for POST with the update schema
// (an absent "active" is false); then the path id must be a decimal 64-bit
// integer ("invalid id in path: <why>").
[[nodiscard]] httpkit::BodyWithPathId<UpdatePaymentMethodRequest> UpdatePaymentMethodRequestDecoder();

}  // namespace quelmar::payment_method
