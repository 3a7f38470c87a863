/*
 * Defines what the category routes accept and builds their decoders, each from a JSON Schema and
 * the readers that fill the request record. The list decoder maps query keys to fields one by one.
 * The two body decoders share ReadValues, so creation and update read their common members alike,
 * and the update also takes its ID from the path.
 */
#include "internal/expense_category/transport.h"

namespace quelmar::expense_category {

// Query values arrive as text, so numbers are held to patterns: "0" passes as a priority but not
// as a limit or page number. "filter[id]" may be any text here, which leaves its check to the Int
// step of the decoder.
const char kGetExpenseCategoryQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "get expense category request",
  "type": "object",
  "properties": {
    "filter[id]": {"type": "string"},
    "filter[name]": {"type": "string"},
    "filter[active]": {"type": "string", "enum": ["true", "false"]},
    "filter[priority]": {"type": "string", "pattern": "^[0-9]+$"},
    "filter[search]": {"type": "string"},
    "sort[order_by]": {"type": "string", "enum": ["id", "name", "active", "priority", "created_at", "updated_at"]},
    "sort[direction]": {"type": "string", "enum": ["asc", "desc"]},
    "page[limit]": {"type": "string", "pattern": "^[1-9][0-9]*$"},
    "page[number]": {"type": "string", "pattern": "^[1-9][0-9]*$"}
  }
})";

// A priority may be 7 or "7", while -1 and the empty text match neither branch.
const char kCreateExpenseCategorySchema[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "create expense category request",
  "type": "object",
  "required": ["name"],
  "properties": {
    "name": {"type": "string", "minLength": 1, "maxLength": 255},
    "active": {"type": "boolean", "default": true},
    "priority": {"oneOf": [{"type": "integer", "minimum": 0}, {"type": "string", "pattern": "^[0-9]+$"}], "default": 0}
  }
})";

// No defaults appear here, because a member left out of an update keeps its stored value.
const char kUpdateExpenseCategorySchema[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "update expense category request",
  "type": "object",
  "required": ["name"],
  "properties": {
    "name": {"type": "string", "minLength": 1, "maxLength": 255},
    "active": {"type": "boolean"},
    "priority": {"oneOf": [{"type": "integer", "minimum": 0}, {"type": "string", "pattern": "^[0-9]+$"}]}
  }
})";

namespace {

void ReadValues(httpkit::JsonReader& r, SaveExpenseCategoryParams& out) {
  r.IntOrDigits("priority", out.Priority).Read("name", out.Name).Read("active", out.Active);
}

}  // namespace

httpkit::ListQuery<GetExpenseCategoryRequest> GetExpenseCategoryRequestDecoder() {
  using R = GetExpenseCategoryRequest;
  // ID is a plain integer whose 0 means no filter, while Priority is optional so that "0" can be
  // asked for.
  return httpkit::ListQuery<R>(kGetExpenseCategoryQuerySchema)
      .Paging(&R::Pagination)
      .Int("filter[id]", &R::ID, "id")
      .Text("filter[name]", &R::Name, httpkit::Trim::kSpaces)
      .Text("filter[search]", &R::Search, httpkit::Trim::kSpaces)
      .Text("sort[order_by]", &R::OrderBy, httpkit::Trim::kSpaces)
      .Text("sort[direction]", &R::OrderDirection, httpkit::Trim::kSpaces)
      .Flag("filter[active]", &R::Active, "active")
      .OptionalInt("filter[priority]", &R::Priority, "priority");
}

httpkit::JsonBodyDecoder<CreateExpenseCategoryRequest> CreateExpenseCategoryRequestDecoder() {
  // The digit pattern sets no upper bound, so a priority of twenty nines passes the schema
  // although it exceeds an int64_t. kClientError makes a body that does not read the client's
  // error.
  return {kCreateExpenseCategorySchema,
          [](httpkit::JsonReader& r, CreateExpenseCategoryRequest& out) { ReadValues(r, out); },
          httpkit::Undecodable::kClientError};
}

httpkit::BodyWithPathId<UpdateExpenseCategoryRequest> UpdateExpenseCategoryRequestDecoder() {
  return {{kUpdateExpenseCategorySchema,
           [](httpkit::JsonReader& r, UpdateExpenseCategoryRequest& out) {
             ReadValues(r, out);
             // The path's id replaces this one: a PUT to /expense-categories/7 whose body says 9
             // updates category 7.
             r.Read("id", out.ID);
           },
           httpkit::Undecodable::kClientError},
          &UpdateExpenseCategoryRequest::ID,
          httpkit::kInvalidIdInPath};
}

}  // namespace quelmar::expense_category
