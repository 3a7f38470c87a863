/*
 * Maps the requests of the two adjustment routes to their records: a table ties query keys to
 * fields for the list, and a callback walks the JSON body for a creation.
 */
#include "internal/inventory_adjustment/transport.h"

namespace quelmar::inventory_adjustment {

httpkit::ListQuery<GetAdjustmentRequest> GetAdjustmentRequestDecoder() {
  using R = GetAdjustmentRequest;
  // Unknown sort values are passed on rather than refused; the repository answers an unknown key
  // with its newest-first order.
  return httpkit::ListQuery<R>()
      .Paging(&R::Pagination)
      .Int("filter[id]", &R::ID, "id")
      .Int("filter[warehouse_id]", &R::WarehouseID, "warehouseID")
      .Int("filter[user_id]", &R::UserID, "userID")
      .Int("filter[product_id]", &R::ProductID, "productID")
      .DateTime("filter[date_from]", &R::DateFrom, "dateFrom")
      .DateTime("filter[date_to]", &R::DateTo, "dateTo")
      .Text("filter[type]", &R::Type)
      .Text("filter[search]", &R::Search)
      .Sort("sort[order_by]", &R::OrderBy, AdjustmentSortColumns().Keys(), httpkit::Unknown::kPass)
      .Direction("sort[direction]", &R::OrderDirection, httpkit::Unknown::kPass);
}

httpkit::JsonBodyDecoder<CreateAdjustmentRequest> CreateAdjustmentRequestDecoder() {
  return {"", [](httpkit::JsonReader& r, CreateAdjustmentRequest& out) {
            // The ids sit in nested objects: a warehouse object with id 2 and a user object with
            // id 5 give WarehouseId 2 and SentUserId 5.
            r.Object("warehouse", out, [](httpkit::JsonReader& w, CreateAdjustmentRequest& o) { w.Read("id", o.WarehouseId); });
            r.Object("user", out, [](httpkit::JsonReader& u, CreateAdjustmentRequest& o) { u.Read("id", o.SentUserId); });
            r.Read("reason", out.Reason).Read("type", out.Type).Read("reference_note", out.ReferenceNote);
            r.List("items", out.Items, [](httpkit::JsonReader& line, SaveAdjustmentItemParams& item) {
              // previous_qty and new_qty are read into the item, but CreateAdjustment does not
              // carry them into the stored line.
              line.Read("product_id", item.ProductId).Amount("previous_qty", item.PreviousQty).Amount("qty", item.Qty);
              line.Amount("new_qty", item.NewQty).Read("reason_detail", item.ReasonDetail);
            });
          }};
}

}  // namespace quelmar::inventory_adjustment
