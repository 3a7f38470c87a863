/*
 * Turns stored adjustments into JSON answers and creates new ones. A list request goes through
 * FindAdjustments to the reader repository, and nested answer records write out the page it
 * returns. CreateAdjustment stores an adjustment and enqueues its stock task in one transaction;
 * the second FindAdjustments overload hands adjustments to that task in the task's own types. The
 * Describe overloads put the parameters into error texts.
 */
#include "internal/inventory_adjustment/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/warehouse/tasks/stock_movement.h"

namespace quelmar::inventory_adjustment {

// `row` is a reference, so the line must outlive the writing. Its AdjustmentId and its stamps are
// not part of the answer.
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
  // Written unconditionally: a record whose warehouse was not filled in gives an object with id 0
  // and empty texts, not a missing key. The same holds for the user below.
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
  w.Value(httpkit::ListOf<InventoryAdjustmentAnswer>("adjustments", Page.Adjustments, Page.Total));
}

std::string Describe(const SaveAdjustmentParams& p) {
  // The qualified name is needed, because the overloads of this namespace hide the general
  // quelmar::Describe.
  return quelmar::Describe("service.SaveAdjustmentParams")
      .Field("WarehouseId", p.WarehouseId)
      .Field("UserId", p.UserId)
      .Field("Reason", p.Reason)
      .Field("Type", p.Type)
      .Field("ReferenceNote", p.ReferenceNote)
      .Raw("Items", DescribeList("[]service.SaveAdjustmentItemParams", p.Items, [](const SaveAdjustmentItemParams& i) {
             // PreviousQty and NewQty do not appear in the text; CreateAdjustment does not store
             // them either.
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
  // `p` binds to its InventoryAdjustmentFilter base, which has no page bounds, so these go as
  // separate arguments.
  auto page = Repository.FindBy(p, p.Limit, p.Offset);
  if (!page.ok()) {
    return Status::Error(
        fmt::format("fail to find inventory adjustments with params {} {}", Describe(p), page.status().message()));
  }
  // The response takes over the page, since the answer records only refer to rows and need an
  // owner that lives until they are written.
  return InventoryAdjustmentResponse{std::move(page).value()};
}

Result<Adjustment> AdjustmentCreatorService::CreateAdjustment(const SaveAdjustmentParams& params) const {
  // Read once, so that the adjustment date and the stamps of the header and its lines are the same
  // instant.
  const ZonedTime now = clock_->Now();
  InventoryAdjustment adjustment{.WarehouseId = params.WarehouseId, .UserId = params.UserId, .AdjustmentDate = now,
                                 .Reason = params.Reason, .Type = params.Type, .ReferenceNote = params.ReferenceNote,
                                 .CreatedAt = now, .UpdatedAt = now};
  // A request line with qty -3, previous_qty 10 and new_qty 7 becomes a line with Qty -3 and 0 for
  // the other two.
  for (const auto& item : params.Items) {
    // previous_qty and new_qty stay 0.
    adjustment.AdjustmentItems.push_back({.ProductId = item.ProductId, .Qty = item.Qty,
                                          .ReasonDetail = item.ReasonDetail, .CreatedAt = now, .UpdatedAt = now});
  }

  int64_t id = 0;
  db::TxStep failed_at;
  Status st = db_.WithTransaction(
      db::TxMode::kWrite,
      [&](db::Conn& tx) -> Status {
        // WithTx puts the inserts into this transaction; without it they would not be undone
        // together with a failed enqueue.
        auto saved = writer_.WithTx(tx).Save(adjustment);
        if (!saved.ok()) {
          return saved.status().Wrap(fmt::format("fail to create adjustment with params {}", Describe(params)));
        }
        // The new id is taken from the saved result, as `adjustment` itself keeps ID 0. The task
        // refers to it, and the caller gets it after the commit.
        id = saved->ID;
        // The task is written in the same transaction: an adjustment is never
        // stored without the task that moves its stock.
        auto task = warehouse::tasks::EnqueueStockMovement(queue_, tx, "inventory_adjustment", id,
                                                           {.MovementType = "adjustment", .AdjustmentID = id}, 5);
        // An OK status lets the commit go ahead. A failed enqueue returns an error here, which
        // also undoes the header and lines saved above.
        return task.status().Wrap("failed to enqueue stock adjustment task");
      },
      failed_at);
  if (st.ok()) return Adjustment{id};
  // Errors from the body already carry their context, so only a failed begin or commit gets a text
  // here.
  if (failed_at == db::TxStep::kBegin) return st.Wrap("fail to begin adjustment transaction");
  if (failed_at == db::TxStep::kCommit) return st.Wrap("fail to commit adjustment transaction");
  return st;
}

Result<warehouse::tasks::InventoryAdjustmentResponse> InventoryAdjustmentReaderService::FindAdjustments(
    const warehouse::tasks::FindAdjustmentParams& params) const {
  // Calls the other overload, chosen by the parameter type. The ID is the only condition set, and
  // 0 would mean no condition, giving up to Limit adjustments of any ID.
  auto found = FindAdjustments(FindAdjustmentParams{{.ID = params.ID}, params.Limit, 0});
  if (!found.ok()) return found.status();
  warehouse::tasks::InventoryAdjustmentResponse out;
  for (const auto& a : found->Page.Adjustments) {
    // `doc` stays valid while its items are added, because the outer vector does not grow again
    // until the next round.
    auto& doc = out.Adjustments.emplace_back(warehouse::tasks::Adjustment{a.ID, a.WarehouseId, a.Type, {}});
    for (const auto& item : a.AdjustmentItems) doc.Items.push_back({item.ProductId, item.Qty, item.ReasonDetail});
  }
  return out;
}

}  // namespace quelmar::inventory_adjustment
