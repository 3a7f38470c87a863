/*
 * Turns the HTTP requests of the customer routes into typed requests and writes the CSV download's
 * answer. Three JSON Schemas fix which keys a query or body may carry, and the decoders pair each
 * schema with the fields its values land in. The list decoder builds its key table once and then
 * only reads it per request, cleaning phone-like texts afterwards. Create and update share one
 * reader of the four customer texts.
 */
#include "internal/customer/transport.h"

#include <algorithm>

namespace quelmar::customer {

// Values arrive as query text, so even the id and page numbers are typed as strings here; turning
// them into numbers is left to the decoder. An unlisted key fails the schema.
const char kGetCustomerQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get customer request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "filter[id]": {"type": "string"},
    "filter[name]": {"type": "string", "minLength": 1},
    "filter[email]": {"type": "string"},
    "filter[phone]": {"type": "string"},
    "filter[search]": {"type": "string"},
    "sort[order_by]": {"type": "string", "minLength": 1},
    "sort[direction]": {"type": "string", "enum": ["asc", "desc"]},
    "page[number]": {"type": "string", "minLength": 1},
    "page[limit]": {"type": "string", "minLength": 1},
    "order_by": {"type": "string"},
    "order_by_dir": {"type": "string"}
  }
})";

// "required" asks only that the keys be present: with no minLength, an empty name or phone passes
// this schema.
const char kCreateCustomerSchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "create customer request",
  "type": "object",
  "additionalProperties": false,
  "required": ["name", "phone"],
  "properties": {
    "name": {"type": "string"},
    "email": {"type": "string", "format": "email"},
    "phone": {"type": "string"},
    "address": {"type": "string"}
  }
})";

// Nothing is required, so a body may carry just the texts to change; UpdateCustomer keeps the
// stored value for each one left empty.
const char kUpdateCustomerSchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "update customer request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "name": {"type": "string"},
    "email": {"type": "string", "format": "email"},
    "phone": {"type": "string"},
    "address": {"type": "string"}
  }
})";

namespace {

void ReadTexts(httpkit::JsonReader& r, SaveCustomerParams& out) {
  r.Read("name", out.Name).Read("email", out.Email).Read("phone", out.Phone).Read("address", out.Address);
}

// Digits and blanks only (blanks only included): a phone typed into the search.
bool LooksLikePhone(const std::string& text) {
  // all_of is true for an empty text, so the caller checks for that first. A plus sign or dash
  // makes the answer false.
  return std::all_of(text.begin(), text.end(), [](char ch) { return ch == ' ' || (ch >= '0' && ch <= '9'); });
}

}  // namespace

GetCustomerRequestDecoder::GetCustomerRequestDecoder() {
  using R = GetCustomerRequest;
  // Sort keys outside the list pass and sort newest first; the schema
  // admits only "asc" and "desc" as the direction.
  keys_ = httpkit::ListQuery<R>(kGetCustomerQuerySchema)
              .Text("filter[name]", &R::Name)
              .Text("filter[email]", &R::Email)
              .Text("filter[phone]", &R::Phone)
              .Text("filter[search]", &R::Search)
              .Sort("sort[order_by]", &R::OrderBy, CustomerSortColumns().Keys(), httpkit::Unknown::kPass)
              .Direction("sort[direction]", &R::OrderDirection, httpkit::Unknown::kPass)
              .Paging(&R::Pagination)
              .Int("filter[id]", &R::ID, "id");
}

Result<GetCustomerRequest> GetCustomerRequestDecoder::operator()(const httpkit::Request& request) const {
  auto out = keys_.Read(request);
  if (!out.ok()) return out;
  out->Phone = cleanPhoneNumber(out->Phone);
  // A search such as "090 123" is cleaned like the phone filter, while "Anna 12" stays as typed
  // because of its letters.
  if (!out->Search.empty() && LooksLikePhone(out->Search)) out->Search = cleanPhoneNumber(out->Search);
  return out;
}

httpkit::JsonBodyDecoder<CreateCustomerRequest> CreateCustomerRequestDecoder() {
  return {kCreateCustomerSchema, [](httpkit::JsonReader& r, CreateCustomerRequest& out) { ReadTexts(r, out); }};
}

httpkit::BodyWithPathId<UpdateCustomerRequest> UpdateCustomerRequestDecoder() {
  // The schema refuses an "id" key in the body, so the customer to update is named by the path
  // alone.
  return {{kUpdateCustomerSchema, [](httpkit::JsonReader& r, UpdateCustomerRequest& out) { ReadTexts(r, out); }},
          &UpdateCustomerRequest::ID};
}

Status encodeDownloadResponse(httpkit::Response& response, const DownloadCustomerResponse& answer) {
  response.status = 200;
  response.SetHeader("Content-Type", "text/csv");
  // The file name can stand unquoted because it has no spaces or separators.
  response.SetHeader("Content-Disposition", "attachment; filename=customers_report.csv");
  response.body = std::move(answer.Body);
  return Status::OK();
}

}  // namespace quelmar::customer
