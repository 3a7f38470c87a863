/*
 * Decodes the warehouse list, create and update requests, pairing each with the JSON Schema that
 * it must satisfy. The list decoder maps query keys onto request fields one by one, while create
 * and update share a single body reader. What separates those two is their schema and the path id
 * that an update also takes.
 */
#include "internal/warehouse/transport.h"



namespace quelmar::warehouse {

// An empty page[number], page[limit] or filter[name] fails here through minLength, while an empty
// filter[search] passes.
const char kGetWarehouseQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get warehouse request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "filter[search]": {"type": "string"},
    "order_by": {"type": "string"},
    "order_by_dir": {"type": "string"},
    "page[number]": {"type": "string", "minLength": 1},
    "page[limit]": {"type": "string", "minLength": 1},
    "filter[name]": {"type": "string", "minLength": 1},
    "filter[id]": {"type": "string"},
    "filter[location]": {"type": "string"},
    "filter[priority]": {"type": "integer"}
  }
})";

const char kCreateWarehouseSchema[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "create warehouse request",
  "type": "object",
  "additionalProperties": false,
  "required": ["name", "location", "priority"],
  "properties": {
    "name": {"type": "string", "minLength": 1},
    "location": {"type": "string", "minLength": 1},
    "priority": {"type": "integer", "minimum": 1},
    "is_active": {"type": "boolean"}
  }
})";

// Has the create schema's properties but no required list, so a body with only is_active passes,
// and so does {}. A priority of 0 is still refused.
const char kUpdateWarehouseSchema[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "update warehouse request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "name": {"type": "string", "minLength": 1},
    "location": {"type": "string", "minLength": 1},
    "priority": {"type": "integer", "minimum": 1},
    "is_active": {"type": "boolean"}
  }
})";

namespace {

// Serves both bodies, so a key added here must also be added to both schemas; additionalProperties
// would otherwise refuse it before it is read.
void ReadSaveBody(httpkit::JsonReader& r, SaveWarehouseParams& out) {
  r.Read("name", out.Name).Read("location", out.Location).Read("priority", out.Priority);
  r.Read("is_active", out.IsActive);
}

}  // namespace

httpkit::ListQuery<GetWarehouseRequest> GetWarehouseRequestDecoder() {
  using R = GetWarehouseRequest;
  // Sort keys come from WarehouseSortColumns, so the accepted order_by values follow that table.
  // An unknown key or direction is refused.
  return httpkit::ListQuery<R>(kGetWarehouseQuerySchema)
      .Text("filter[search]", &R::Search)
      .Paging(&R::Pagination)
      .Direction("order_by_dir", &R::OrderDirection, httpkit::Unknown::kRefuse)
      .Sort("order_by", &R::OrderBy, WarehouseSortColumns().Keys(), httpkit::Unknown::kRefuse)
      .Text("filter[name]", &R::Name)
      .Text("filter[location]", &R::Location)
      .Int("filter[id]", &R::ID, "id");
}

httpkit::JsonBodyDecoder<CreateWarehouseRequest> CreateWarehouseRequestDecoder() {
  return {kCreateWarehouseSchema, ReadSaveBody};
}

httpkit::BodyWithPathId<UpdateWarehouseRequest> UpdateWarehouseRequestDecoder() {
  // The member pointer says where the path id is stored. The body cannot supply it, since the
  // schema refuses an "id" property.
  return {{kUpdateWarehouseSchema, ReadSaveBody}, &UpdateWarehouseRequest::ID};
}

}  // namespace quelmar::warehouse
