/*
 * Turns the query of the sales-return list and the body of a sales-return creation into typed
 * requests. Each decoder pairs a JSON Schema with readers: the schema settles which keys and
 * shapes are let in, and the readers then say which field each key fills. The two halves must
 * change together, because a list key that the schema does not name is refused before its reader
 * matters.
 */
#include "internal/order_return/transport.h"

namespace quelmar::order_return {

namespace {

// A query carries text, so each property is a string here and the number and date checks are left
// to the readers: "filter[id]=abc" passes this schema and has to be caught by Int. An empty
// "filter[search]=" is refused by minLength, while an empty "filter[id]=" is not.
const char kGetSalesReturnQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get sales return request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "filter[id]": {"type": "string"},
    "filter[order_id]": {"type": "string"},
    "filter[customer_id]": {"type": "string"},
    "filter[date_from]": {"type": "string"},
    "filter[date_to]": {"type": "string"},
    "filter[search]": {"type": "string", "minLength": 1},
    "sort[order_by]": {"type": "string", "enum": ["id", "order_id", "customer_id", "return_date", "total_qty",
      "items_amount", "deduction_amount", "reason", "total_amount", "created_at", "updated_at"]},
    "sort[direction]": {"type": "string", "enum": ["asc", "desc"]},
    "page[number]": {"type": "string", "minLength": 1},
    "page[limit]": {"type": "string", "minLength": 1}
  }
})";

const char kCreateSalesReturnSchema[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "create sales return request",
  "type": "object",
  "required": ["order_id", "items"],
  "properties": {
    "order_id": {"type": "number"},
    "reason": {"type": "string"},
    "deduction_amount": {"type": "number"},
    "credit_reduction_amount": {"type": "number", "minimum": 0},
    "items": {
      "type": "array",
      "minItems": 1,
      "items": {
        "type": "object",
        "required": ["product_id", "qty", "price"],
        "properties": {
          "product_id": {"type": "number"},
          "qty": {"type": "number"},
          "price": {"type": "number"},
          "option_id": {"type": "number"},
          "option_value_id": {"type": "number"}
        }
      }
    }
  }
})";

}  // namespace

httpkit::ListQuery<GetSalesReturnRequest> GetSalesReturnRequestDecoder() {
  using R = GetSalesReturnRequest;
  // The schema's enums have already limited both sort keys when this table runs. A new sort column
  // must therefore be added to the enum as well, or requests for it are refused.
  return httpkit::ListQuery<R>(kGetSalesReturnQuerySchema)
      .Paging(&R::Pagination)
      .Int("filter[id]", &R::ID, "id")
      .Int("filter[order_id]", &R::OrderID, "orderID")
      .Int("filter[customer_id]", &R::CustomerID, "customerID")
      .Text("filter[search]", &R::Search, httpkit::Trim::kSpaces)
      .DateTime("filter[date_from]", &R::DateFrom, "dateFrom")
      .DateTime("filter[date_to]", &R::DateTo, "dateTo")
      .Sort("sort[order_by]", &R::OrderBy, ReturnSortColumns().Keys(), httpkit::Unknown::kPass)
      .Direction("sort[direction]", &R::OrderDirection, httpkit::Unknown::kPass);
}

httpkit::JsonBodyDecoder<CreateSalesReturnRequest> SalesReturnRequestDecoder() {
  // The outer callback reads the request once, and the inner one reads each element of "items"
  // into its own SaveReturnItemsParams. The required keys are known to be present by then, as the
  // schema is checked first.
  return {kCreateSalesReturnSchema, [](httpkit::JsonReader& r, CreateSalesReturnRequest& out) {
            r.Read("order_id", out.OrderID).Read("reason", out.Reason);
            r.Amount("deduction_amount", out.DeductionAmount).Amount("credit_reduction_amount", out.CreditReductionAmount);
            r.List("items", out.Items, [](httpkit::JsonReader& line, SaveReturnItemsParams& item) {
              line.Read("product_id", item.ProductID).Amount("qty", item.Qty).Amount("price", item.Price);
              line.Read("option_id", item.OptionID).Read("option_value_id", item.OptionValueId);
            });
          }};
}

}  // namespace quelmar::order_return
