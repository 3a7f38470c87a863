// Request decoders of the warehouse routes. Each checks its JSON Schema
// first; every other 400 is a client error whose message is a list of one
// text.
#pragma once

#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/warehouse/endpoint.h"

namespace quelmar::warehouse {

extern const char kGetWarehouseQuerySchema[];
extern const char kCreateWarehouseSchema[];
extern const char kUpdateWarehouseSchema[];

// GET /warehouse: the schema, then the keys in the order of the table.
[[nodiscard]] httpkit::ListQuery<GetWarehouseRequest> GetWarehouseRequestDecoder();

// POST /warehouse.
[[nodiscard]] httpkit::JsonBodyDecoder<CreateWarehouseRequest> CreateWarehouseRequestDecoder();

// PUT /warehouse/{id}: the body first, then the path id ("id %v is not valid").
[[nodiscard]] httpkit::BodyWithPathId<UpdateWarehouseRequest> UpdateWarehouseRequestDecoder();

}  // namespace quelmar::warehouse
