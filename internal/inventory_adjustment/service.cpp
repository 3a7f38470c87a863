#include "internal/inventory_adjustment/service.h"

#include <fmt/format.h>

#include "internal/warehouse/tasks/stock_movement.h"

namespace quelmar::inventory_adjustment {

namespace {

}  // namespace

void InventoryAdjustmentItemAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", ID).Member("product_id", ProductId).Member("product_name", ProductName);
  w.Member("previous_qty", PreviousQty).Member("qty", Qty).Member("new_qty", NewQty);
  w.Member("reason_detail", ReasonDetail);
  w.EndObject();
}

void InventoryAdjustmentAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("warehouse_id", row.WarehouseId).Member("user_id", row.UserId);
  w.Member("adjustment_date", FormatRfc3339OrZero(row.AdjustmentDate));
  w.Member("reason", row.Reason).Member("type", row.Type).Member("reference_note", row.ReferenceNote);
  w.Member("items", httpkit::NullWhenEmpty(Items));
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
  w.Member("adjustments", httpkit::NullWhenEmpty(Adjustments));
  w.Key("meta").BeginObject().Member("total", Total).EndObject();
  w.EndObject();
}

std::string Describe(const SaveAdjustmentParams& p) {
  std::string items;
  for (const auto& i : p.Items) {
    if (!items.empty()) items += ", ";
    items += fmt::format("service.SaveAdjustmentItemParams{{ProductId:{}, Qty:{}, ReasonDetail:\"{}\"}}", i.ProductId,
                         i.Qty, i.ReasonDetail);
  }
  return fmt::format(
      "service.SaveAdjustmentParams{{WarehouseId:{}, UserId:{}, Reason:\"{}\", Type:\"{}\", ReferenceNote:\"{}\", "
      "Items:[]service.SaveAdjustmentItemParams{{{}}}}}",
      p.WarehouseId, p.UserId, p.Reason, p.Type, p.ReferenceNote, items);
}

std::string Describe(const FindAdjustmentParams& p) {
  auto t = [](const std::optional<ZonedTime>& z) { return z ? FormatRfc3339(*z) : std::string("0001-01-01T00:00:00Z"); };
  return fmt::format(
      "service.FindAdjustmentParams{{ID:{}, WarehouseID:{}, UserID:{}, ProductID:{}, DateFrom:{}, DateTo:{}, "
      "Type:\"{}\", Search:\"{}\", OrderBy:\"{}\", OrderDirection:\"{}\", Limit:{}, Offset:{}}}",
      p.ID, p.WarehouseID, p.UserID, p.ProductID, t(p.DateFrom), t(p.DateTo), p.Type, p.Search, p.OrderBy,
      p.OrderDirection, p.Limit, p.Offset);
}

Result<InventoryAdjustmentResponse> InventoryAdjustmentReaderService::FindAdjustments(
    const FindAdjustmentParams& p) const {
  InventoryAdjustmentFilter filter{p.ID,   p.WarehouseID, p.UserID,  p.ProductID,      p.DateFrom,
                                   p.DateTo, p.Type,      p.Search,  p.OrderBy,        p.OrderDirection};
  auto page = Repository.FindBy(filter, p.Limit, p.Offset);
  if (!page.ok()) {
    return Status::Error(
        fmt::format("fail to find inventory adjustments with params {} {}", Describe(p), page.status().message()));
  }
  InventoryAdjustmentResponse response;
  response.Total = page->Total;
  for (auto& a : page->Adjustments) {
    InventoryAdjustmentAnswer answer;
    for (const auto& item : a.AdjustmentItems) {
      answer.Items.push_back({item.ID, item.ProductId, item.Product.Name, item.PreviousQty, item.Qty, item.NewQty,
                              item.ReasonDetail});
    }
    a.AdjustmentItems.clear();
    answer.row = std::move(a);
    response.Adjustments.push_back(std::move(answer));
  }
  return response;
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
  if (!saved.ok()) {
    const Status& st = saved.status();
    if (st.Is(kErrWarehouseNotFound) || st.Is(kErrProductNotFound)) return Status::ClientList(400, {st.message()});
    return st.Wrap(fmt::format("fail to create adjustment with params {}", Describe(params)));
  }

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
  for (const auto& a : found->Adjustments) {
    warehouse::tasks::Adjustment doc;
    doc.ID = a.row.ID;
    doc.WarehouseId = a.row.WarehouseId;
    doc.Type = a.row.Type;
    for (const auto& item : a.Items) doc.Items.push_back({item.ProductId, item.Qty, item.ReasonDetail});
    out.Adjustments.push_back(std::move(doc));
  }
  return out;
}

}  // namespace quelmar::inventory_adjustment
