// Request decoders of the supplier routes. Each checks its JSON Schema
// first; every other 400 is a client error whose message is a list of one
// text.
#pragma once

#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/supplier/endpoint.h"

namespace quelmar::supplier {

extern const char kGetSupplierQuerySchema[];
extern const char kCreateSupplierSchema[];
extern const char kUpdateSupplierSchema[];

// GET /supplier: the schema, the page, "filter[id]" ("id <v> is not
// valid"); the texts pass as sent, a sort key outside the list sorts newest
// first.
[[nodiscard]] httpkit::ListQuery<GetSupplierRequest> GetSupplierRequestDecoder();

// POST /supplier: the five texts as sent (an absent address is empty).
[[nodiscard]] httpkit::JsonBodyDecoder<CreateSupplierRequest> CreateSupplierRequestDecoder();

// PUT /supplier/{id}: the body first, then the path id ("id <v> is not valid").
[[nodiscard]] httpkit::BodyWithPathId<UpdateSupplierRequest> UpdateSupplierRequestDecoder();

}  // namespace quelmar::supplier
