/*
 * Turns the requests of the sales-order routes into typed records. A JSON Schema per body or query
 * says which keys and types are accepted, and the decoder built on it binds those keys to fields
 * of the request record. A key therefore has to stand in both places: at the levels that set
 * "additionalProperties" to false, one that only the decoder knows is refused by the schema. The
 * list and the download share one schema, so a change to it reaches both routes.
 */
#include "internal/order/transport.h"


namespace quelmar::order {

// Query values arrive as text, so even ids and page numbers are typed "string" here and become
// numbers in the decoders. The pattern ".+" refuses an empty page or sort value, as in
// "page[limit]=", while a filter may be present but empty.
const std::string_view kGetSalesOrderSchema = R"json({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "$ref": "#/definitions/getSalesOrderEndpoint",
  "definitions": {
    "getSalesOrderEndpoint": {
      "title": "get sales order request",
      "type": "object",
      "properties": {
        "filter[id]": {"type": "string"},
        "filter[customer_id]": {"type": "string"},
        "filter[user_id]": {"type": "string"},
        "filter[salesperson_id]": {"type": "string"},
        "filter[date_from]": {"type": "string"},
        "filter[search]": {"type": "string"},
        "filter[date_to]": {"type": "string"},
        "page[number]": {"type": "string", "pattern": ".+"},
        "page[limit]": {"type": "string", "pattern": ".+"},
        "sort[order_by]": {"type": "string", "pattern": ".+"},
        "sort[direction]": {"type": "string", "enum": ["asc", "desc"]}
      },
      "additionalProperties": false
    }
  }
})json";

// "items" and "payments" must be present but may be empty arrays, as no minimum length is set. The
// minimum of 0.01 on "qty" also keeps a zero away from the division by quantity in the cost floor
// rule. A payment takes no "description" here, unlike in the update schema.
const std::string_view kCreateSalesOrderSchema = R"json({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "$ref": "#/definitions/CreateSalesOrder",
  "definitions": {
    "CreateSalesOrder": {
      "title": "CreateSalesOrder",
      "type": "object",
      "properties": {
        "customer_id": {"type": ["integer", "null"]},
        "salesperson_id": {"type": ["integer", "null"]},
        "customer_phone": {"type": "string"},
        "items": {"type": "array", "items": {"$ref": "#/definitions/Item"}},
        "payments": {"type": "array", "items": {"$ref": "#/definitions/Payment"}}
      },
      "required": ["items", "payments"],
      "additionalProperties": false
    },
    "Item": {
      "type": "object",
      "properties": {
        "product_id": {"type": "integer"},
        "qty": {"type": "number", "minimum": 0.01},
        "price": {"type": "number"},
        "item_discount": {"type": "number"}
      },
      "required": ["product_id", "qty", "price", "item_discount"],
      "additionalProperties": false
    },
    "Payment": {
      "type": "object",
      "properties": {
        "method": {"type": "string"},
        "amount": {"type": "number"}
      },
      "required": ["method", "amount"],
      "additionalProperties": false
    }
  }
})json";

// Names draft-07 because "if" and "then" do not exist in draft-06. "method" and "amount" are
// demanded only in the "then" branch, so a "payments" that is not an array fails on its type
// alone. The key itself is optional: the body {} passes. Inside a payment, unknown keys are
// tolerated, at the top level they are not.
const std::string_view kUpdateOrderSchema = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "update order",
  "type": "object",
  "properties": {
    "payments": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "method": {"type": "string"},
          "amount": {"type": "number"},
          "description": {"type": "string"}
        }
      }
    }
  },
  "if": {"properties": {"payments": {"type": "array"}}},
  "then": {"properties": {"payments": {"items": {"required": ["method", "amount"]}}}},
  "additionalProperties": false
})json";

httpkit::ListQuery<GetSalesOrderRequest> GetSalesOrderRequestDecoder() {
  using R = GetSalesOrderRequest;
  // The accepted sort keys come from SalesOrderSortColumns, so a column added there needs no
  // second list here.
  return httpkit::ListQuery<R>(kGetSalesOrderSchema)
      .Paging(&R::Pagination)
      .Int("filter[id]", &R::ID, "id")
      .Int("filter[customer_id]", &R::CustomerID, "customerID")
      .Int("filter[user_id]", &R::UserID, "userID")
      .Int("filter[salesperson_id]", &R::SalespersonID, "salespersonID")
      .Text("filter[search]", &R::Search, httpkit::Trim::kSpaces)
      .DateTime("filter[date_from]", &R::DateFrom, "dateFrom")
      .DateTime("filter[date_to]", &R::DateTo, "dateTo")
      .Sort("sort[order_by]", &R::OrderBy, SalesOrderSortColumns().Keys(), httpkit::Unknown::kPass)
      .Direction("sort[direction]", &R::OrderDirection, httpkit::Unknown::kPass);
}

httpkit::ListQuery<DownloadSalesOrderRequest> DownloadSalesOrderRequestDecoder() {
  using R = DownloadSalesOrderRequest;
  // The shared schema lets a client send the list's query string unchanged to the download. The
  // filters must stay in step with those of the list decoder, or the file would hold other orders
  // than the list shows.
  return httpkit::ListQuery<R>(kGetSalesOrderSchema)
      .Int("filter[id]", &R::ID, "id")
      .Int("filter[customer_id]", &R::CustomerID, "customerID")
      .Int("filter[user_id]", &R::UserID, "userID")
      .Int("filter[salesperson_id]", &R::SalespersonID, "salespersonID")
      .Text("filter[search]", &R::Search, httpkit::Trim::kSpaces)
      .DateTime("filter[date_from]", &R::DateFrom, "dateFrom")
      .DateTime("filter[date_to]", &R::DateTo, "dateTo");
}

httpkit::JsonBodyDecoder<CreateSalesOrderRequest> CreateOrderRequestDecoder() {
  return {kCreateSalesOrderSchema, [](httpkit::JsonReader& r, CreateSalesOrderRequest& out) {
            r.Read("customer_id", out.CustomerId).Read("salesperson_id", out.SalesPersonID);
            r.Read("customer_phone", out.CustomerPhone);
            // Cut as the customer lookup cuts it, so a phone sent as "0055" is handed on as "55",
            // both for the search and for a customer created from it.
            out.CustomerPhone = CutLeadingZeros(out.CustomerPhone);
            r.List("items", out.OrderItems, [](httpkit::JsonReader& line, SaveOrderItemParams& item) {
              line.Read("product_id", item.ProductId).Amount("qty", item.Qty).Amount("price", item.Price);
              line.Amount("item_discount", item.ItemDiscount);
            });
            r.List("payments", out.PaymentMethods, [](httpkit::JsonReader& p, SaveOrderPaymentMethodParams& payment) {
              p.Read("method", payment.Method).Amount("amount", payment.Amount);
            });
          }};
}

httpkit::BodyWithPathId<UpdateOrderRequest> UpdateOrderRequestDecoder() {
  static constexpr httpkit::PathIdRule kOrderId{
      .not_valid = "failed to parse order id: {quoted} is not a base-10 64-bit integer",
      .missing = "order id is required in the url to update"};
  // With kIdFirst, a request whose id is "abc" and whose body is also invalid is answered for the
  // id. Only "payments" is read from the body, and its optional "description" is taken here though
  // the creation has none.
  return {{kUpdateOrderSchema,
           [](httpkit::JsonReader& r, UpdateOrderRequest& out) {
             r.List("payments", out.PaymentMethods, [](httpkit::JsonReader& p, SaveOrderPaymentMethodParams& payment) {
               p.Read("method", payment.Method).Amount("amount", payment.Amount).Read("description", payment.Description);
             });
           }},
          &UpdateOrderRequest::ID,
          kOrderId,
          httpkit::PathIdOrder::kIdFirst};
}

}  // namespace quelmar::order
