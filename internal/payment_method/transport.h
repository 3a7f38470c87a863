// Request decoders of the payment-method routes. The list reads its keys
// without a JSON Schema; the bodies are checked against theirs first. Every
// 400 is a client error whose message is a list of one text.
#pragma once

#include <memory>
#include <string_view>

#include "internal/httpkit/http.h"
#include "internal/httpkit/json_schema.h"
#include "internal/httpkit/list_query.h"
#include "internal/payment_method/endpoint.h"

namespace quelmar::payment_method {

extern const char kCreatePaymentMethodSchema[];
extern const char kUpdatePaymentMethodSchema[];

// GET /payment-methods, in this order: the page, "filter[id]" ("id <v> is
// not valid"), "filter[active]" ("active <v> is not valid"),
// "filter[priority]" ("priority <v> is not valid"), "filter[is_cash]"
// ("is_cash <v> is not valid"). The texts lose the blanks at both ends.
class GetPaymentMethodRequestDecoder {
 public:
  GetPaymentMethodRequestDecoder();
  [[nodiscard]] Result<GetPaymentMethodRequest> operator()(const httpkit::Request& request) const;

 private:
  httpkit::ListQuery<GetPaymentMethodRequest> keys_;
};

// The body of a creation or an update: the schema, then "priority" given as
// digits ("invalid priority value: <why>"), then the values ("failed to
// decode request: <why>"). An absent "active" is `active_when_absent`.
class PaymentMethodBodyDecoder {
 public:
  PaymentMethodBodyDecoder(std::string_view schema, bool active_when_absent);
  [[nodiscard]] Result<SavePaymentMethodParams> operator()(const httpkit::Request& request) const;

 private:
  std::shared_ptr<const httpkit::JsonSchemaValidator> schema_;  // constant after construction
  bool active_when_absent_;
};

// POST /payment-methods: an absent "active" is true.
class CreatePaymentMethodRequestDecoder {
 public:
  [[nodiscard]] Result<CreatePaymentMethodRequest> operator()(const httpkit::Request& request) const;

 private:
  PaymentMethodBodyDecoder body_{kCreatePaymentMethodSchema, true};
};

// PUT /payment-methods/{id}: an absent "active" is false; then the path id
// must be a decimal 64-bit integer ("invalid id in path: <why>").
class UpdatePaymentMethodRequestDecoder {
 public:
  [[nodiscard]] Result<UpdatePaymentMethodRequest> operator()(const httpkit::Request& request) const;

 private:
  PaymentMethodBodyDecoder body_{kUpdatePaymentMethodSchema, false};
};

}  // namespace quelmar::payment_method
