// Request decoders of the warehouse routes. Each checks its JSON Schema
// first; every other 400 is a client error whose message is a list of one
// text.
#pragma once

#include "internal/core/status.h"
#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/warehouse/endpoint.h"

namespace quelmar::warehouse {

extern const char kGetWarehouseQuerySchema[];
extern const char kCreateWarehouseSchema[];
extern const char kUpdateWarehouseSchema[];

// GET /warehouse: schema; "filter[search]"; paging; "order_by_dir" and
// "order_by" (400 naming the admitted values); "filter[name]",
// "filter[location]" (contained texts); "filter[id]".
[[nodiscard]] httpkit::ListQuery<GetWarehouseRequest> GetWarehouseRequestDecoder();

// POST /warehouse.
[[nodiscard]] httpkit::JsonBodyDecoder<CreateWarehouseRequest> CreateWarehouseRequestDecoder();

// PUT /warehouse/{id}: the body first, then the path id ("id %v is not valid").
class UpdateWarehouseRequestDecoder {
 public:
  UpdateWarehouseRequestDecoder();
  Result<UpdateWarehouseRequest> operator()(const httpkit::Request& request) const;

 private:
  httpkit::JsonBodyDecoder<SaveWarehouseParams> body_;
};

}  // namespace quelmar::warehouse
