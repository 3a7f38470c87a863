/*
 * Turns purchase requests into typed records in two stages: a JSON Schema decides which keys and
 * value types get in, then a field table (list route) or a reader function (create route) copies
 * the values into the record. Schema and mapping spell the same keys in separate literals, so a
 * new key has to go into both. Added to the schema alone it is admitted but not read; added to the
 * mapping alone it is refused before the mapping runs.
 */
#include "internal/purchase/transport.h"

namespace quelmar::purchase {

namespace {

// Query values arrive as text, so even ids and page numbers are strings here, and the decoder's
// own entries do the parsing. The pattern refuses an empty sort[order_by]; sort[direction] takes
// exactly asc or desc, in lower case.
const char kGetPurchaseOrderQuerySchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get purchase order request",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "filter[id]": {"type": "string"},
    "filter[date_from]": {"type": "string"},
    "filter[date_to]": {"type": "string"},
    "filter[search]": {"type": "string"},
    "filter[supplier_id]": {"type": "string"},
    "filter[user_id]": {"type": "string"},
    "filter[product_id]": {"type": "string"},
    "filter[invoice_reference]": {"type": "string"},
    "page[number]": {"type": "string"},
    "page[limit]": {"type": "string"},
    "sort[order_by]": {"type": "string", "pattern": ".+"},
    "sort[direction]": {"type": "string", "enum": ["asc", "desc"]}
  }
})";

// items and shipping_cost may be left out; payments must be present but may be an empty array. No
// field of a payment is required, so {} passes as one. Each definition repeats
// additionalProperties because the keyword covers just the object it stands in, not the ones it
// refers to.
const char kCreatePurchaseSchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "$ref": "#/definitions/Purchase",
  "definitions": {
    "Purchase": {
      "type": "object",
      "properties": {
        "type": {"type": "string"},
        "invoice_reference": {"type": "string"},
        "invoice_amount": {"type": "number"},
        "shipping_cost": {"type": "number"},
        "supplier": {"$ref": "#/definitions/Ref"},
        "user": {"$ref": "#/definitions/Ref"},
        "items": {"type": "array", "items": {"$ref": "#/definitions/Item"}},
        "payments": {"type": "array", "items": {"$ref": "#/definitions/Payment"}}
      },
      "required": ["type", "invoice_reference", "invoice_amount", "supplier", "user", "payments"],
      "additionalProperties": false
    },
    "Ref": {
      "type": "object",
      "properties": {"id": {"type": "integer"}},
      "required": ["id"],
      "additionalProperties": false
    },
    "Item": {
      "type": "object",
      "properties": {
        "product_id": {"type": "integer"},
        "qty": {"type": "integer"},
        "cost_price": {"type": "number"},
        "warehouse_id": {"type": "integer"}
      },
      "required": ["product_id", "qty"],
      "additionalProperties": false
    },
    "Payment": {
      "type": "object",
      "properties": {
        "method": {"type": "string"},
        "amount": {"type": "number"},
        "description": {"type": "string"}
      },
      "additionalProperties": false
    }
  }
})";

void ReadId(httpkit::JsonReader& ref, int64_t& id) { ref.Read("id", id); }

// supplier and user arrive as objects and are flattened by ReadId: {"supplier": {"id": 7}} gives
// SupplierId 7.
void ReadPurchase(httpkit::JsonReader& r, CreatePurchaseOrderRequest& out) {
  r.Read("type", out.Type).Read("invoice_reference", out.InvoiceReference);
  r.Amount("invoice_amount", out.InvoiceAmount).Amount("shipping_cost", out.ShippingCost);
  r.Object("supplier", out.SupplierId, ReadId).Object("user", out.UserId, ReadId);
  r.List("items", out.OrderItems, [](httpkit::JsonReader& line, SavePurchaseItemParams& item) {
    // The schema makes qty an integer, yet it is read through Amount like the cost, which puts it
    // under the same range limit.
    line.Read("product_id", item.ProductId).Amount("qty", item.Qty).Amount("cost_price", item.CostPrice);
    line.Read("warehouse_id", item.WarehouseId);
  });
  r.List("payments", out.PaymentMethods, [](httpkit::JsonReader& p, SavePurchasePaymentMethodParams& payment) {
    p.Read("method", payment.Method).Amount("amount", payment.Amount).Read("description", payment.Description);
  });
}

}  // namespace

httpkit::ListQuery<GetPurchaseRequest> GetPurchaseOrderRequestDecoder() {
  using R = GetPurchaseRequest;
  // The schema's enum already settles the direction, but it lists no column names for order_by, so
  // there kPass is what lets an unlisted one through.
  return httpkit::ListQuery<R>(kGetPurchaseOrderQuerySchema)
      .Paging(&R::Pagination)
      .Int("filter[id]", &R::ID, "id")
      .Int("filter[supplier_id]", &R::SupplierID, "supplierID")
      .Int("filter[user_id]", &R::UserID, "userID")
      .Int("filter[product_id]", &R::ProductID, "productID")
      .DateTime("filter[date_from]", &R::DateFrom, "dateFrom")
      .DateTime("filter[date_to]", &R::DateTo, "dateTo")
      .Text("filter[search]", &R::Search)
      .Text("filter[invoice_reference]", &R::InvoiceReference)
      .Sort("sort[order_by]", &R::OrderBy, PurchaseSortColumns().Keys(), httpkit::Unknown::kPass)
      .Direction("sort[direction]", &R::OrderDirection, httpkit::Unknown::kPass);
}

httpkit::JsonBodyDecoder<CreatePurchaseOrderRequest> CreatePurchaseRequestDecoder() {
  return {kCreatePurchaseSchema, ReadPurchase};
}

}  // namespace quelmar::purchase
