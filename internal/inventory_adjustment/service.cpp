#include "internal/inventory_adjustment/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/warehouse/tasks/stock_movement.h"

namespace quelmar::inventory_adjustment {

void InventoryAdjustmentItemAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("product_id", row.ProductId).Member("product_name", row.Product.Name);
  w.Member("previous_qty", row.PreviousQty).Member("qty", row.Qty).Member("new_qty", row.NewQty);
  w.Member("reason_detail", row.ReasonDetail);
  w.EndObject();
}

void InventoryAdjustmentAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("warehouse_id", row.WarehouseId).Member("user_id", row.UserId);
  w.Member("adjustment_date", FormatRfc3339OrZero(row.AdjustmentDate));
  w.Member("reason", row.Reason).Member("type", row.Type).Member("reference_note", row.ReferenceNote);
  w.Member("items", httpkit::NullWhenEmptyAs<InventoryAdjustmentItemAnswer>(row.AdjustmentItems));
  w.Key("warehouse").BeginObject();
  w.Member("id", row.Warehouse.ID).Member("name", row.Warehouse.Name).Member("location", row.Warehouse.Location);
  w.Member("priority", row.Warehouse.Priority).Member("is_active", row.Warehouse.IsActive);
  w.EndObject();
  w.Key("user").BeginObject();
  w.Member("id", row.User.ID).Member("username", row.User.Username).Member("full_name", row.User.FullName);
  w.EndObject();
  w.Member("created_at", FormatRfc3339OrZero(row.CreatedAt)).Member("updated_at", FormatRfc3339OrZero(row.UpdatedAt));
  w.EndObject();
}

void InventoryAdjustmentResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("adjustments", httpkit::NullWhenEmptyAs<InventoryAdjustmentAnswer>(Page.Adjustments));
  w.Key("meta").BeginObject().Member("total", Page.Total).EndObject();
  w.EndObject();
}

std::string Describe(const SaveAdjustmentParams& p) {
  return quelmar::Describe("service.SaveAdjustmentParams")
      .Field("WarehouseId", p.WarehouseId)
      .Field("UserId", p.UserId)
      .Field("Reason", p.Reason)
      .Field("Type", p.Type)
      .Field("ReferenceNote", p.ReferenceNote)
      .Raw("Items", DescribeList("[]service.SaveAdjustmentItemParams", p.Items, [](const SaveAdjustmentItemParams& i) {
             return quelmar::Describe("service.SaveAdjustmentItemParams")
                 .Field("ProductId", i.ProductId)
                 .Field("Qty", i.Qty)
                 .Field("ReasonDetail", i.ReasonDetail)
                 .Done();
           }))
      .Done();
}

std::string Describe(const FindAdjustmentParams& p) {
  return quelmar::Describe("service.FindAdjustmentParams")
      .Field("ID", p.ID)
      .Field("WarehouseID", p.WarehouseID)
      .Field("UserID", p.UserID)
      .Field("ProductID", p.ProductID)
      .Field("DateFrom", p.DateFrom)
      .Field("DateTo", p.DateTo)
      .Field("Type", p.Type)
      .Field("Search", p.Search)
      .Field("OrderBy", p.OrderBy)
      .Field("OrderDirection", p.OrderDirection)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Done();
}

Result<InventoryAdjustmentResponse> InventoryAdjustmentReaderService::FindAdjustments(
    const FindAdjustmentParams& p) const {
  auto page = Repository.FindBy(p, p.Limit, p.Offset);
  if (!page.ok()) {
    return Status::Error(
        fmt::format("fail to find inventory adjustments with params {} {}", Describe(p), page.status().message()));
  }
  return InventoryAdjustmentResponse{std::move(page).value()};
}

Result<Adjustment> AdjustmentCreatorService::CreateAdjustment(const SaveAdjustmentParams& params) const {
  const ZonedTime now = clock_->Now();
  InventoryAdjustment adjustment;
  adjustment.WarehouseId = params.WarehouseId;
  adjustment.UserId = params.UserId;
  adjustment.AdjustmentDate = now;
  adjustment.Reason = params.Reason;
  adjustment.Type = params.Type;
  adjustment.ReferenceNote = params.ReferenceNote;
  adjustment.CreatedAt = adjustment.UpdatedAt = now;
  for (const auto& item : params.Items) {
    InventoryAdjustmentItem line;
    line.ProductId = item.ProductId;
    line.Qty = item.Qty;
    line.ReasonDetail = item.ReasonDetail;
    line.CreatedAt = line.UpdatedAt = now;  // previous_qty and new_qty stay 0
    adjustment.AdjustmentItems.push_back(std::move(line));
  }

  auto tx = db_.Begin(db::TxMode::kWrite);
  if (!tx.ok()) return tx.status().Wrap("fail to begin adjustment transaction");
  auto saved = writer_.WithTx(tx->conn()).Save(adjustment);
  if (!saved.ok()) return saved.status().Wrap(fmt::format("fail to create adjustment with params {}", Describe(params)));

  // The task is written in the same transaction: an adjustment is never
  // stored without the task that moves its stock.
  warehouse::tasks::StockMovementTaskPayload payload;
  payload.MovementType = "adjustment";
  payload.AdjustmentID = saved->ID;
  taskqueue::TaskOptions options;
  options.priority = 1;
  options.max_retries = 5;
  options.payload = warehouse::tasks::ToTaskPayload(payload);
  auto task = queue_.Enqueue(tx->conn(), warehouse::tasks::kStockMovementTaskType, "inventory_adjustment", saved->ID,
                             options);
  if (!task.ok()) return task.status().Wrap("failed to enqueue stock adjustment task");

  Status st = tx->Commit();
  if (!st.ok()) return st.Wrap("fail to commit adjustment transaction");
  return Adjustment{saved->ID};
}

Result<warehouse::tasks::InventoryAdjustmentResponse> StockAdjustmentReader::FindAdjustments(
    const warehouse::tasks::FindAdjustmentParams& params) const {
  FindAdjustmentParams p;
  p.ID = params.ID;
  p.Limit = params.Limit;
  auto found = service_.FindAdjustments(p);
  if (!found.ok()) return found.status();
  warehouse::tasks::InventoryAdjustmentResponse out;
  for (const auto& a : found->Page.Adjustments) {
    warehouse::tasks::Adjustment doc;
    doc.ID = a.ID;
    doc.WarehouseId = a.WarehouseId;
    doc.Type = a.Type;
    for (const auto& item : a.AdjustmentItems) doc.Items.push_back({item.ProductId, item.Qty, item.ReasonDetail});
    out.Adjustments.push_back(std::move(doc));
  }
  return out;
}

}  // namespace quelmar::inventory_adjustment
