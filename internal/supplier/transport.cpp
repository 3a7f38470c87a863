/*
 * Turns the query, bodies and path id of the supplier routes into request structs. Each decoder
 * pairs a schema with its bindings, and a key must stand in both: the schemas refuse properties
 * they do not list, while one listed but not bound would be admitted and then dropped. Creation
 * and update share one reader, so they differ only in their schema and in the path id.
 */
#include "internal/supplier/transport.h"

namespace quelmar::supplier {

// Every value is a string here because a query carries text; numbers are parsed later by the
// bindings. An empty "filter[name]" is refused, while an empty "filter[code]" passes.
const char kGetSupplierQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get supplier request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "filter[name]": {"type": "string", "minLength": 1},
    "filter[id]": {"type": "string"},
    "filter[code]": {"type": "string"},
    "filter[email]": {"type": "string"},
    "filter[phone]": {"type": "string"},
    "filter[search]": {"type": "string"},
    "page[number]": {"type": "string"},
    "page[limit]": {"type": "string"},
    "sort[order_by]": {"type": "string", "pattern": ".+"},
    "sort[direction]": {"type": "string", "enum": ["asc", "desc"]}
  }
})";

const char kCreateSupplierSchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "create supplier endpoint",
  "type": "object",
  "additionalProperties": false,
  "required": ["name", "code", "email", "phone"],
  "properties": {
    "name": {"type": "string"},
    "code": {"type": "string"},
    "email": {"type": "string", "format": "email"},
    "phone": {"type": "string"},
    "address": {"type": "string"}
  }
})";

// Nothing is required: an absent text stays empty, which UpdateSupplier takes as "keep the stored
// one".
const char kUpdateSupplierSchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "update supplier endpoint",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "name": {"type": "string"},
    "code": {"type": "string"},
    "email": {"type": "string", "format": "email"},
    "phone": {"type": "string"},
    "address": {"type": "string"}
  }
})";

namespace {

void ReadTexts(httpkit::JsonReader& r, SaveSupplierParams& out) {
  r.Read("name", out.Name).Read("code", out.Code).Read("email", out.Email).Read("phone", out.Phone);
  r.Read("address", out.Address);
}

}  // namespace

httpkit::ListQuery<GetSupplierRequest> GetSupplierRequestDecoder() {
  using R = GetSupplierRequest;
  // The last argument of Int is the name used in the error text, so a bad "filter[id]" is reported
  // as "id".
  return httpkit::ListQuery<R>(kGetSupplierQuerySchema)
      .Paging(&R::Pagination)
      .Int("filter[id]", &R::ID, "id")
      .Text("filter[name]", &R::Name)
      .Text("filter[code]", &R::Code)
      .Text("filter[email]", &R::Email)
      .Text("filter[phone]", &R::Phone)
      .Text("filter[search]", &R::Search)
      .Sort("sort[order_by]", &R::OrderBy, SupplierSortColumns().Keys(), httpkit::Unknown::kPass)
      .Direction("sort[direction]", &R::OrderDirection, httpkit::Unknown::kPass);
}

httpkit::JsonBodyDecoder<CreateSupplierRequest> CreateSupplierRequestDecoder() {
  return {kCreateSupplierSchema, [](httpkit::JsonReader& r, CreateSupplierRequest& out) { ReadTexts(r, out); }};
}

httpkit::BodyWithPathId<UpdateSupplierRequest> UpdateSupplierRequestDecoder() {
  // The inner braces build the body decoder, the outer ones add the member that receives the path
  // id.
  return {{kUpdateSupplierSchema, [](httpkit::JsonReader& r, UpdateSupplierRequest& out) { ReadTexts(r, out); }},
          &UpdateSupplierRequest::ID};
}

}  // namespace quelmar::supplier
