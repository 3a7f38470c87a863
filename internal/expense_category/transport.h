// Request decoders of the expense-category routes. Every 400 is a client
// error whose message is a list of one text.
#pragma once

#include "internal/expense_category/endpoint.h"
#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"

namespace quelmar::expense_category {

extern const char kGetExpenseCategoryQuerySchema[];
extern const char kCreateExpenseCategorySchema[];
extern const char kUpdateExpenseCategorySchema[];

// GET /expense-categories: the keys checked against their JSON Schema
// (other keys pass), then in this order: the page, "filter[id]" ("id <v>
// is not valid"), the texts "filter[name]", "filter[search]",
// "sort[order_by]" and "sort[direction]" (without the blanks at both ends),
// "filter[active]" ("active <v> is not valid"), "filter[priority]"
// ("priority <v> is not valid").
[[nodiscard]] httpkit::ListQuery<GetExpenseCategoryRequest> GetExpenseCategoryRequestDecoder();

// POST /expense-categories: the schema, then the values, "priority" given
// as an integer or as digits ("invalid priority value: <why>"); a value
// that does not read answers "failed to decode request: <why>".
[[nodiscard]] httpkit::JsonBodyDecoder<CreateExpenseCategoryRequest> CreateExpenseCategoryRequestDecoder();

// PUT /expense-categories/{id}: the body as for POST with the update
// schema, an "id" of the body read as an integer (and then replaced); then
// the path id must be a decimal 64-bit integer ("invalid id in path: <why>").
[[nodiscard]] httpkit::BodyWithPathId<UpdateExpenseCategoryRequest> UpdateExpenseCategoryRequestDecoder();

}  // namespace quelmar::expense_category
