#include "internal/payment_method/transport.h"

#include <fmt/format.h>

#include "internal/core/quote.h"
#include "internal/core/text.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_body.h"

namespace quelmar::payment_method {

#define QUELMAR_PAYMENT_METHOD_PROPERTIES                                                  \
  R"("name": {"type": "string", "minLength": 1, "maxLength": 255},)"                     \
  R"("active": {"type": "boolean"},)"                                                     \
  R"("priority": {"oneOf": [{"type": "integer", "minimum": 0},)"                          \
  R"({"type": "string", "pattern": "^[0-9]+$"}]},)"                                       \
  R"("is_cash": {"type": "boolean"})"

const char kCreatePaymentMethodSchema[] =
    R"({"$schema": "http://json-schema.org/draft-07/schema#", "title": "create payment method request",)"
    R"("type": "object", "required": ["name"], "properties": {)" QUELMAR_PAYMENT_METHOD_PROPERTIES "}}";

const char kUpdatePaymentMethodSchema[] =
    R"({"$schema": "http://json-schema.org/draft-07/schema#", "title": "update payment method request",)"
    R"("type": "object", "required": ["name"], "properties": {"id": {"type": "integer"},)"
    QUELMAR_PAYMENT_METHOD_PROPERTIES "}}";

namespace {

Status ReadFlag(const httpkit::QueryTexts& texts, const std::string& key, std::string_view name,
                std::optional<bool>& out) {
  auto it = texts.find(key);
  if (it == texts.end() || it->second.empty()) return Status::OK();
  out = ParseBool(it->second);
  if (!out) return httpkit::NewClientError(fmt::format("{} {} is not valid", name, it->second));
  return Status::OK();
}

}  // namespace

GetPaymentMethodRequestDecoder::GetPaymentMethodRequestDecoder() {
  using R = GetPaymentMethodRequest;
  keys_ = httpkit::ListQuery<R>()
              .Paging(&R::Pagination)
              .Int("filter[id]", &R::ID, "id")
              .Text("filter[name]", &R::Name, httpkit::Trim::kSpaces)
              .Text("filter[search]", &R::Search, httpkit::Trim::kSpaces)
              .Text("sort[order_by]", &R::OrderBy, httpkit::Trim::kSpaces)
              .Text("sort[direction]", &R::OrderDirection, httpkit::Trim::kSpaces);
}

Result<GetPaymentMethodRequest> GetPaymentMethodRequestDecoder::operator()(const httpkit::Request& request) const {
  const httpkit::QueryTexts texts = httpkit::FirstQueryValues(request);
  auto out = keys_.Read(texts);
  if (!out.ok()) return out;
  QUELMAR_RETURN_IF_ERROR(ReadFlag(texts, "filter[active]", "active", out->Active));
  if (auto it = texts.find("filter[priority]"); it != texts.end() && !it->second.empty()) {
    int64_t priority = 0;
    QUELMAR_RETURN_IF_ERROR(httpkit::query_detail::ReadInt("priority", it->second, priority));
    out->Priority = priority;
  }
  QUELMAR_RETURN_IF_ERROR(ReadFlag(texts, "filter[is_cash]", "is_cash", out->IsCash));
  return out;
}

PaymentMethodBodyDecoder::PaymentMethodBodyDecoder(std::string_view schema, bool active_when_absent)
    : schema_(std::make_shared<const httpkit::JsonSchemaValidator>(std::string(schema))),
      active_when_absent_(active_when_absent) {}

Result<SavePaymentMethodParams> PaymentMethodBodyDecoder::operator()(const httpkit::Request& request) const {
  QUELMAR_RETURN_IF_ERROR(schema_->Validate(request.body));
  // "priority" is a number or a text of digits (the schema admits no other):
  // read as a number first, and as a text when it is none.
  SavePaymentMethodParams out;
  std::optional<bool> active;
  std::optional<bool> is_cash;
  std::optional<int64_t> priority;
  auto read_flags = [&](httpkit::JsonReader& r) {
    r.Read("name", out.Name).Read("active", active).Read("is_cash", is_cash);
  };
  Status as_number = httpkit::ReadJsonBody(request.body, [&](httpkit::JsonReader& r) {
    read_flags(r);
    r.Read("priority", priority);
  });
  if (!as_number.ok()) {
    std::optional<std::string> digits;
    Status as_text = httpkit::ReadJsonBody(request.body, [&](httpkit::JsonReader& r) {
      read_flags(r);
      r.Read("priority", digits);
    });
    if (!as_text.ok() || !digits) {
      return httpkit::NewClientError(fmt::format("failed to decode request: {}", as_number.message()));
    }
    priority = ParseInt64(*digits);
    if (!priority) {
      return httpkit::NewClientError(
          fmt::format("invalid priority value: {} does not fit a 64-bit integer", Quote(*digits)));
    }
  }
  out.Active = active.value_or(active_when_absent_);
  out.IsCash = is_cash.value_or(false);
  out.Priority = priority.value_or(0);
  return out;
}

Result<CreatePaymentMethodRequest> CreatePaymentMethodRequestDecoder::operator()(const httpkit::Request& request) const {
  auto body = body_(request);
  if (!body.ok()) return body.status();
  CreatePaymentMethodRequest out;
  static_cast<SavePaymentMethodParams&>(out) = *body;
  return out;
}

Result<UpdatePaymentMethodRequest> UpdatePaymentMethodRequestDecoder::operator()(const httpkit::Request& request) const {
  auto body = body_(request);
  if (!body.ok()) return body.status();
  const std::string raw = request.PathParam("id");
  auto id = ParseInt64(raw);
  if (!id) {
    return httpkit::NewClientError(fmt::format("invalid id in path: {} is not a decimal 64-bit integer", Quote(raw)));
  }
  UpdatePaymentMethodRequest out;
  static_cast<SavePaymentMethodParams&>(out) = *body;
  out.ID = *id;
  return out;
}

}  // namespace quelmar::payment_method
