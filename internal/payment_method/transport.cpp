/*
 * Decodes the three payment-method requests. The list query is read straight from its table of
 * keys, without a JSON Schema, while the creation and update bodies are checked against a schema
 * first and then read by one shared function. Both schemas take their common properties from one
 * macro, so a rule changed there holds for both routes.
 */
#include "internal/payment_method/transport.h"

namespace quelmar::payment_method {

// A macro because adjacent string literals are joined at compile time, which a constant could not
// do. The last property has no trailing comma: the schemas close the object right after it with
// "}}". A priority may be 5 or "5"; -1, "-5" and "" are refused.
#define QUELMAR_PAYMENT_METHOD_PROPERTIES                                                  \
  R"("name": {"type": "string", "minLength": 1, "maxLength": 255},)"                     \
  R"("active": {"type": "boolean"},)"                                                     \
  R"("priority": {"oneOf": [{"type": "integer", "minimum": 0},)"                          \
  R"({"type": "string", "pattern": "^[0-9]+$"}]},)"                                       \
  R"("is_cash": {"type": "boolean"})"

const char kCreatePaymentMethodSchema[] =
    R"({"$schema": "http://json-schema.org/draft-07/schema#", "title": "create payment method request",)"
    R"("type": "object", "required": ["name"], "properties": {)" QUELMAR_PAYMENT_METHOD_PROPERTIES "}}";

// A body may carry an integer "id", but ReadValues does not read it: the method to update is named
// by the path.
const char kUpdatePaymentMethodSchema[] =
    R"({"$schema": "http://json-schema.org/draft-07/schema#", "title": "update payment method request",)"
    R"("type": "object", "required": ["name"], "properties": {"id": {"type": "integer"},)"
    QUELMAR_PAYMENT_METHOD_PROPERTIES "}}";

namespace {

// An absent key leaves the field at its starting value, so "active" stays true for a creation,
// whose constructor sets it, and false for an update. IntOrDigits matches the two forms of
// priority that the schema admits.
void ReadValues(httpkit::JsonReader& r, SavePaymentMethodParams& out) {
  r.Read("name", out.Name).Read("active", out.Active).IntOrDigits("priority", out.Priority).Read("is_cash", out.IsCash);
}

}  // namespace

httpkit::ListQuery<GetPaymentMethodRequest> GetPaymentMethodRequestDecoder() {
  using R = GetPaymentMethodRequest;
  // Sort texts are not checked here; an unknown key falls back to the repository's order by
  // priority. The flags and the priority fill optionals, which keeps "false" or 0 apart from no
  // filter.
  return httpkit::ListQuery<R>()
      .Paging(&R::Pagination)
      .Int("filter[id]", &R::ID, "id")
      .Text("filter[name]", &R::Name, httpkit::Trim::kSpaces)
      .Text("filter[search]", &R::Search, httpkit::Trim::kSpaces)
      .Text("sort[order_by]", &R::OrderBy, httpkit::Trim::kSpaces)
      .Text("sort[direction]", &R::OrderDirection, httpkit::Trim::kSpaces)
      .Flag("filter[active]", &R::Active, "active")
      .OptionalInt("filter[priority]", &R::Priority, "priority")
      .Flag("filter[is_cash]", &R::IsCash, "is_cash");
}

httpkit::JsonBodyDecoder<CreatePaymentMethodRequest> CreatePaymentMethodRequestDecoder() {
  // The schema's digit pattern has no upper length, so passing it does not prove that a priority
  // fits int64_t. A body that passes but cannot be read counts as a client error here.
  return {kCreatePaymentMethodSchema,
          [](httpkit::JsonReader& r, CreatePaymentMethodRequest& out) { ReadValues(r, out); },
          httpkit::Undecodable::kClientError};
}

httpkit::BodyWithPathId<UpdatePaymentMethodRequest> UpdatePaymentMethodRequestDecoder() {
  // The body decoder is wrapped with the field that takes the path's id and the error for an id
  // that is not valid.
  return {{kUpdatePaymentMethodSchema,
           [](httpkit::JsonReader& r, UpdatePaymentMethodRequest& out) { ReadValues(r, out); },
           httpkit::Undecodable::kClientError},
          &UpdatePaymentMethodRequest::ID,
          httpkit::kInvalidIdInPath};
}

}  // namespace quelmar::payment_method
