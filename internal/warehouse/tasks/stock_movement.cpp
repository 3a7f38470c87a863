#include "internal/warehouse/tasks/stock_movement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quelmar::warehouse::tasks {

namespace {

// Quantities are doubles; what is left of a line after subtracting row
// quantities can be a rounding crumb (0.3 - 0.1 - 0.2). Such a crumb is no
// quantity to move: it would journal a phantom fallback take.
constexpr double kCrumb = 1e-9;
double Settle(double remaining) { return std::fabs(remaining) < kCrumb ? 0 : remaining; }
// min(wanted, available), taking all that is available when the two differ
// by a crumb only, so that the row is not left holding the crumb.
double Take(double wanted, double available) {
  return wanted >= available - kCrumb ? available : wanted;
}

Status Wrapf(const Status& st, const std::string& context) { return st.Wrap(context); }

}  // namespace

// ---------------------------------------------------------------------------
// Payload

Result<StockMovementTaskPayload> DecodeStockMovementTaskPayload(std::string_view json) {
  auto fail = [](std::string_view why) { return Status::Error(fmt::format("failed to unmarshal task payload: {}", why)); };
  if (json.empty()) return fail("unexpected end of JSON input");
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return fail("invalid character in JSON input");
  StockMovementTaskPayload p;
  if (doc.is_null()) return p;
  if (!doc.is_object()) return fail(fmt::format("cannot unmarshal {} into a stock movement payload", doc.type_name()));
  auto text = [&](const char* key, std::string& out) -> Status {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return Status::OK();
    if (!it->is_string()) return fail(fmt::format("cannot unmarshal {} into field {} of type string", it->type_name(), key));
    out = it->get<std::string>();
    return Status::OK();
  };
  auto id = [&](const char* key, int64_t& out) -> Status {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return Status::OK();
    if (!it->is_number_integer()) {
      return fail(fmt::format("cannot unmarshal {} into field {} of type int64", it->type_name(), key));
    }
    out = it->get<int64_t>();
    return Status::OK();
  };
  QUELMAR_RETURN_IF_ERROR(text("movement_type", p.MovementType));
  QUELMAR_RETURN_IF_ERROR(id("order_id", p.OrderID));
  QUELMAR_RETURN_IF_ERROR(id("purchase_order_id", p.PurchaseOrderID));
  QUELMAR_RETURN_IF_ERROR(id("return_id", p.ReturnID));
  QUELMAR_RETURN_IF_ERROR(id("transfer_id", p.TransferID));
  QUELMAR_RETURN_IF_ERROR(id("adjustment_id", p.AdjustmentID));
  return p;
}

std::string EncodeStockMovementTaskPayload(const StockMovementTaskPayload& p) {
  nlohmann::json doc = nlohmann::json::object();  // std::map: keys sorted
  doc["movement_type"] = p.MovementType;
  if (p.OrderID != 0) doc["order_id"] = p.OrderID;
  if (p.PurchaseOrderID != 0) doc["purchase_order_id"] = p.PurchaseOrderID;
  if (p.ReturnID != 0) doc["return_id"] = p.ReturnID;
  if (p.TransferID != 0) doc["transfer_id"] = p.TransferID;
  if (p.AdjustmentID != 0) doc["adjustment_id"] = p.AdjustmentID;
  return doc.dump();
}

taskqueue::Payload ToTaskPayload(const StockMovementTaskPayload& p) {
  taskqueue::Payload out;
  out["movement_type"] = p.MovementType;
  if (p.OrderID != 0) out["order_id"] = p.OrderID;
  if (p.PurchaseOrderID != 0) out["purchase_order_id"] = p.PurchaseOrderID;
  if (p.ReturnID != 0) out["return_id"] = p.ReturnID;
  if (p.TransferID != 0) out["transfer_id"] = p.TransferID;
  if (p.AdjustmentID != 0) out["adjustment_id"] = p.AdjustmentID;
  return out;
}

// ---------------------------------------------------------------------------
// Applying computed movements

Status StockMovementUtils::Upsert(const WarehouseStockMovement& m) {
  Status st = inventory_.UpsertInventoryQuantity(m.WarehouseID, m.ProductID, m.Quantity);
  if (!st.ok()) {
    return st.Wrap(fmt::format("failed to upsert inventory for product ID {} in warehouse {}", m.ProductID,
                               m.WarehouseID));
  }
  return Status::OK();
}

Status StockMovementUtils::CreateAndUpdateExistingStockMovements(const std::vector<WarehouseStockMovement>& movements,
                                                                 size_t upsert_from) {
  for (size_t i = 0; i < movements.size(); ++i) {
    const auto& m = movements[i];
    if (i >= upsert_from) {
      QUELMAR_RETURN_IF_ERROR(Upsert(m));
      continue;
    }
    Status st = inventory_.UpdateInventoryQuantity(m.WarehouseID, m.ProductID, m.Quantity);
    if (!st.ok()) {
      return st.Wrap(fmt::format("failed to update inventory for product ID {} in warehouse {}", m.ProductID,
                                 m.WarehouseID));
    }
  }
  Status st = journal_.CreateStockMovements(movements);
  if (!st.ok()) return st.Wrap("failed to create stock movements");
  return Status::OK();
}

Status StockMovementUtils::CreateAndUpsertStockMovement(const WarehouseStockMovement& movement) {
  QUELMAR_RETURN_IF_ERROR(Upsert(movement));
  Status st = journal_.CreateStockMovements({movement});
  if (!st.ok()) return st.Wrap("failed to create stock movement");
  return Status::OK();
}

Status StockMovementUtils::CreateAndUpsertStockMovements(const std::vector<WarehouseStockMovement>& movements) {
  for (const auto& m : movements) QUELMAR_RETURN_IF_ERROR(Upsert(m));
  Status st = journal_.CreateStockMovements(movements);
  if (!st.ok()) return st.Wrap("failed to create stock movements");
  return Status::OK();
}

// ---------------------------------------------------------------------------
// The four movements over one transaction

namespace {

WarehouseStockMovement Movement(int64_t warehouse_id, int64_t product_id, double quantity, std::string_view type,
                                int64_t reference_id, std::string notes) {
  WarehouseStockMovement m;
  m.WarehouseID = warehouse_id;
  m.ProductID = product_id;
  m.Quantity = quantity;
  m.MovementType = std::string(type);
  m.ReferenceID = reference_id;
  m.Notes = std::move(notes);
  return m;
}

// Takes the line's quantity from the stock rows by warehouse priority; what
// no row covers is taken from warehouse 1. The fallback is applied by
// update-or-create, so warehouse 1's row goes negative (created when absent)
// and stock always agrees with the journal.
Status processSaleOrderItem(StockMovementUtils& utils, int64_t order_id, const SaleOrderItem& item) {
  const int64_t p = item.ProductId;
  double r = item.Qty;
  if (!(r > 0)) return Status::OK();

  auto rows = utils.inventory().FindProductInventoryWithPriority(p);
  if (!rows.ok()) return rows.status().Wrap(fmt::format("failed to get inventory for product ID {}", p));

  std::vector<WarehouseStockMovement> movements;
  for (const auto& row : *rows) {
    if (!(r > 0)) break;
    double t = Take(r, row.Quantity);
    if (!(t > 0)) continue;
    movements.push_back(
        Movement(row.WarehouseID, p, -t, kMovementSale, order_id, fmt::format("Sale for order #{}, item {}", order_id, p)));
    r = Settle(r - t);
  }
  size_t fallback_at = movements.size();
  if (r > 0) {
    movements.push_back(Movement(kFallbackWarehouseID, p, -r, kMovementSale, order_id,
                                 fmt::format("Sale for order #{}, item {} (fallback)", order_id, p)));
  }
  Status st = utils.CreateAndUpdateExistingStockMovements(movements, fallback_at);
  if (!st.ok()) return st.Wrap(fmt::format("failed to create stock movements for order ID {}", order_id));
  return Status::OK();
}

Status processPurchaseItem(StockMovementUtils& utils, int64_t purchase_id, const PurchaseOrderItem& item) {
  return utils.CreateAndUpsertStockMovement(
      Movement(item.WarehouseId, item.ProductId, item.Qty, kMovementPurchase, purchase_id,
               fmt::format("Purchase for order #{}, item {}", purchase_id, item.ProductId)));
}

// Puts the returned quantity back where the order's sale took it from,
// newest sale row first; the rest goes to the oldest sale row's warehouse.
// Without sale rows everything goes to warehouse 1.
Status processReturnItem(StockMovementUtils& utils, const SaleReturn& sales_return, const SaleReturnItem& item) {
  const int64_t p = item.ProductID;
  const int64_t return_id = sales_return.ID;
  auto sales = utils.journal().FindStockMovements(
      {.ProductID = p, .MovementType = std::string(kMovementSale), .ReferenceID = sales_return.OrderID}, 100, 0);
  if (!sales.ok()) return sales.status().Wrap("failed to get stock movements");

  if (sales->Movements.empty()) {
    return utils.CreateAndUpsertStockMovement(
        Movement(kFallbackWarehouseID, p, item.Qty, kMovementReturn, return_id,
                 fmt::format("Sales return for return #{}, item {} (default warehouse)", return_id, p)));
  }

  double c = item.Qty;
  std::vector<WarehouseStockMovement> movements;
  for (const auto& sale : sales->Movements) {
    if (!(c > 0)) break;
    double d = Take(c, -sale.Quantity);
    if (!(d > 0)) continue;
    movements.push_back(Movement(
        sale.WarehouseID, p, d, kMovementReturn, return_id,
        fmt::format("Sales return for return #{}, item {} (original sale from warehouse {})", return_id, p,
                    sale.WarehouseID)));
    c = Settle(c - d);
  }
  if (c > 0) {
    int64_t oldest = sales->Movements.back().WarehouseID;
    movements.push_back(Movement(
        oldest, p, c, kMovementReturn, return_id,
        fmt::format("Sales return for return #{}, item {} (remaining quantity to warehouse {})", return_id, p,
                    oldest)));
  }
  return utils.CreateAndUpsertStockMovements(movements);
}

Status processAdjustmentItem(StockMovementUtils& utils, const Adjustment& adjustment, const AdjustmentItem& item) {
  Status st = utils.CreateAndUpsertStockMovement(
      Movement(adjustment.WarehouseId, item.ProductId, item.Qty, kMovementAdjustment, adjustment.ID,
               fmt::format("Adjustment #{}: {} - {}", adjustment.ID, adjustment.Type, item.ReasonDetail)));
  if (!st.ok()) return st.Wrap(fmt::format("failed to create stock movement for product ID {}", item.ProductId));
  return Status::OK();
}

}  // namespace

Status ApplySale(db::Conn& tx, const SaleOrder& order) {
  StockMovementUtils utils(tx);
  for (const auto& item : order.OrderItems) {
    Status st = processSaleOrderItem(utils, order.ID, item);
    if (!st.ok()) {
      return st.Wrap(
          fmt::format("failed to process sale order item for product ID {} in order {}", item.ProductId, order.ID));
    }
  }
  return Status::OK();
}

Status ApplyPurchase(db::Conn& tx, const PurchaseOrder& purchase) {
  StockMovementUtils utils(tx);
  for (const auto& item : purchase.PurchaseOrderItems) {
    Status st = processPurchaseItem(utils, purchase.ID, item);
    if (!st.ok()) {
      return st.Wrap(fmt::format("failed to process purchase item for product ID {} in purchase {}", item.ProductId,
                                 purchase.ID));
    }
  }
  return Status::OK();
}

Status ApplyReturn(db::Conn& tx, const SaleReturn& sales_return) {
  StockMovementUtils utils(tx);
  for (const auto& item : sales_return.ReturnItems) {
    Status st = processReturnItem(utils, sales_return, item);
    if (!st.ok()) {
      return st.Wrap(fmt::format("failed to process return item for product ID {} in return {}", item.ProductID,
                                 sales_return.ID));
    }
  }
  return Status::OK();
}

Status ApplyAdjustment(db::Conn& tx, const Adjustment& adjustment) {
  StockMovementUtils utils(tx);
  for (const auto& item : adjustment.Items) {
    Status st = processAdjustmentItem(utils, adjustment, item);
    if (!st.ok()) {
      return st.Wrap(fmt::format("failed to process adjustment item for product ID {} in adjustment {}",
                                 item.ProductId, adjustment.ID));
    }
  }
  return Status::OK();
}

// ---------------------------------------------------------------------------
// Reading the documents

namespace {

template <typename Doc>
Result<Doc> First(const std::vector<Doc>& list, const std::string& missing) {
  if (list.empty()) return Status::Error(missing);
  return list.front();
}

Status Unavailable(const char* what) { return Status::Error(fmt::format("{} reader is not available", what)); }

}  // namespace

Result<SaleOrder> StockMovement::getOrderDetails(int64_t order_id) const {
  auto wrap = [&](const Status& st) {
    return Wrapf(st, fmt::format("failed to get order details for order ID {}", order_id));
  };
  if (readers_.orders == nullptr) return wrap(Unavailable("sales order"));
  auto found = readers_.orders->FindSalesOrders({.ID = order_id, .Limit = 1});
  if (!found.ok()) return wrap(found.status());
  auto order = First(found->SaleOrders, fmt::format("order with ID {} not found", order_id));
  if (!order.ok()) return wrap(order.status());
  return order;
}

Result<PurchaseOrder> StockMovement::getPurchaseDetails(int64_t purchase_id) const {
  auto wrap = [&](const Status& st) {
    return Wrapf(st, fmt::format("failed to get purchase details for purchase ID {}", purchase_id));
  };
  if (readers_.purchases == nullptr) return wrap(Unavailable("purchase"));
  auto found = readers_.purchases->FindPurchaseOrders({.ID = purchase_id, .Limit = 1});
  if (!found.ok()) return wrap(found.status());
  auto purchase = First(found->PurchaseOrders, fmt::format("purchase with ID {} not found", purchase_id));
  if (!purchase.ok()) return wrap(purchase.status());
  return purchase;
}

Result<SaleReturn> StockMovement::getSalesReturnDetails(int64_t return_id) const {
  auto wrap = [&](const Status& st) { return Wrapf(st, "failed to get sales return details"); };
  if (readers_.returns == nullptr) return wrap(Unavailable("sales return"));
  auto found = readers_.returns->FindSalesReturns({.ID = return_id, .Limit = 1});
  if (!found.ok()) return wrap(found.status());
  auto sales_return = First(found->SaleReturns, fmt::format("sales return with ID {} not found", return_id));
  if (!sales_return.ok()) return wrap(sales_return.status());
  return sales_return;
}

Result<Adjustment> StockMovement::getAdjustmentDetails(int64_t adjustment_id) const {
  auto wrap = [&](const Status& st) {
    return Wrapf(st, fmt::format("failed to get adjustment details for adjustment ID {}", adjustment_id));
  };
  if (readers_.adjustments == nullptr) return wrap(Unavailable("inventory adjustment"));
  auto found = readers_.adjustments->FindAdjustments({.ID = adjustment_id, .Limit = 1});
  if (!found.ok()) return wrap(found.status());
  auto adjustment = First(found->Adjustments, fmt::format("adjustment with ID {} not found", adjustment_id));
  if (!adjustment.ok()) return wrap(adjustment.status());
  return adjustment;
}

// ---------------------------------------------------------------------------
// One transaction per movement

Status StockMovement::InTransaction(const Result<Apply>& apply, const BeforeCommit& before_commit) const {
  if (!apply.ok()) return apply.status();
  db::TxStep failed_at;
  Status st = db_.WithTransaction(
      db::TxMode::kWrite,
      [&](db::Conn& tx) -> Status {
        QUELMAR_RETURN_IF_ERROR((*apply)(tx));
        return before_commit ? before_commit(tx) : Status::OK();
      },
      failed_at);
  if (failed_at == db::TxStep::kBegin) return st.Wrap("failed to begin transaction");
  if (failed_at == db::TxStep::kCommit) return st.Wrap("failed to commit transaction");
  return st;
}

StockMovement::Apply StockMovement::After(std::string_view reference_type, int64_t reference_id,
                                          const AwaitEarlier& await_earlier, Apply apply) {
  if (!await_earlier || reference_id == 0) return apply;
  // Checked on the movement's own write transaction: the earlier movement
  // cannot commit between this check and the reads that depend on it.
  return [reference_type, reference_id, await_earlier, apply = std::move(apply)](db::Conn& tx) -> Status {
    QUELMAR_RETURN_IF_ERROR(await_earlier(tx, reference_type, reference_id));
    return apply(tx);
  };
}

Result<StockMovement::Apply> StockMovement::ReadSale(int64_t order_id) const {
  auto order = getOrderDetails(order_id);
  if (!order.ok()) return order.status();
  return Apply([order = std::move(*order)](db::Conn& tx) { return ApplySale(tx, order); });
}

Result<StockMovement::Apply> StockMovement::ReadPurchase(int64_t purchase_id, const AwaitEarlier& await_earlier) const {
  auto purchase = getPurchaseDetails(purchase_id);
  if (!purchase.ok()) return purchase.status();
  // A later movement of the purchase (its update) follows the earlier one.
  return After(kPurchaseOrderReference, purchase_id, await_earlier,
               [purchase = std::move(*purchase)](db::Conn& tx) { return ApplyPurchase(tx, purchase); });
}

Result<StockMovement::Apply> StockMovement::ReadReturn(int64_t return_id, const AwaitEarlier& await_earlier) const {
  auto sales_return = getSalesReturnDetails(return_id);
  if (!sales_return.ok()) return sales_return.status();
  const int64_t order_id = sales_return->OrderID;
  return After(kSaleOrderReference, order_id, await_earlier,
               [sales_return = std::move(*sales_return)](db::Conn& tx) { return ApplyReturn(tx, sales_return); });
}

Result<StockMovement::Apply> StockMovement::ReadAdjustment(int64_t adjustment_id) const {
  auto adjustment = getAdjustmentDetails(adjustment_id);
  if (!adjustment.ok()) return adjustment.status();
  return Apply([adjustment = std::move(*adjustment)](db::Conn& tx) { return ApplyAdjustment(tx, adjustment); });
}

Status StockMovement::ProcessSaleStockMovement(int64_t order_id, const TaskSteps& steps) const {
  return InTransaction(ReadSale(order_id), steps.before_commit);
}

Status StockMovement::ProcessPurchaseStockMovement(int64_t purchase_id, const TaskSteps& steps) const {
  return InTransaction(ReadPurchase(purchase_id, steps.await_earlier), steps.before_commit);
}

Status StockMovement::ProcessSalesReturnStockMovement(int64_t return_id, const TaskSteps& steps) const {
  return InTransaction(ReadReturn(return_id, steps.await_earlier), steps.before_commit);
}

Status StockMovement::ProcessAdjustmentStockMovement(int64_t adjustment_id, const TaskSteps& steps) const {
  return InTransaction(ReadAdjustment(adjustment_id), steps.before_commit);
}

// ---------------------------------------------------------------------------
// Dispatch

Result<StockMovement::Planned> StockMovement::Plan(std::string_view payload_text,
                                                   const AwaitEarlier& await_earlier) const {
  auto payload = DecodeStockMovementTaskPayload(payload_text);
  if (!payload.ok()) return payload.status();
  const auto& p = *payload;

  if (p.MovementType == kMovementSale) {
    if (p.OrderID == 0) return Status::Error("order_id is required for sale movement type");
    return Planned{ReadSale(p.OrderID), fmt::format("failed to process sale stock movement for order ID {}", p.OrderID)};
  }
  if (p.MovementType == kMovementReturn) {
    if (p.ReturnID == 0) return Status::Error("return_id is required for return movement type");
    return Planned{ReadReturn(p.ReturnID, await_earlier),
                   fmt::format("failed to process return stock movement for return ID {}", p.ReturnID)};
  }
  if (p.MovementType == kMovementPurchase) {
    if (p.PurchaseOrderID == 0) return Status::Error("purchase_order_id is required for purchase movement type");
    return Planned{ReadPurchase(p.PurchaseOrderID, await_earlier),
                   fmt::format("failed to process purchase stock movement for purchase ID {}", p.PurchaseOrderID)};
  }
  if (p.MovementType == kMovementAdjustment) {
    if (p.AdjustmentID == 0) return Status::Error("adjustment_id is required for adjustment movement type");
    return Planned{ReadAdjustment(p.AdjustmentID),
                   fmt::format("failed to process adjustment stock movement for adjustment ID {}", p.AdjustmentID)};
  }
  if (p.MovementType == kMovementTransfer) return Status::Error("transfer movement type not yet implemented");
  return Status::Error(fmt::format("unsupported movement type: {}", p.MovementType));
}

Status StockMovement::MoveStock(std::string_view payload_text, const TaskSteps& steps) const {
  auto plan = Plan(payload_text, steps.await_earlier);
  if (!plan.ok()) return plan.status();
  return InTransaction(plan->apply, steps.before_commit).Wrap(plan->context);
}

Result<taskqueue::TaskWork> StockMovement::Prepare(std::string_view payload_text,
                                                   const AwaitEarlier& await_earlier) const {
  auto plan = Plan(payload_text, await_earlier);
  if (!plan.ok()) return plan.status();
  if (!plan->apply.ok()) return plan->apply.status().Wrap(plan->context);
  return taskqueue::TaskWork(
      [apply = *plan->apply, context = plan->context](db::Conn& tx) { return apply(tx).Wrap(context); });
}

// ---------------------------------------------------------------------------
// The task handler

Result<taskqueue::Task> EnqueueStockMovement(taskqueue::Queue& queue, db::Conn& tx, std::string_view reference_type,
                                             int64_t reference_id, const StockMovementTaskPayload& payload,
                                             int attempts) {
  taskqueue::TaskOptions options;
  options.priority = 1;
  options.max_retries = attempts;
  options.payload = ToTaskPayload(payload);
  return queue.Enqueue(tx, kStockMovementTaskType, reference_type, reference_id, options);
}

taskqueue::TaskHandler NewStockMovementHandler(std::shared_ptr<const StockMovement> movement,
                                               taskqueue::Queue& queue) {
  return [movement = std::move(movement), &queue](const taskqueue::Task& task) -> Status {
    TaskSteps steps;
    steps.await_earlier = [&](db::Conn& tx, std::string_view reference_type, int64_t reference_id) {
      return queue.AwaitEarlier(tx, task, kStockMovementTaskType, reference_type, reference_id);
    };
    steps.before_commit = [&](db::Conn& tx) { return queue.Complete(tx, task.id); };
    return movement->MoveStock(task.payload, steps);
  };
}

taskqueue::TaskPreparer NewStockMovementPreparer(std::shared_ptr<const StockMovement> movement,
                                                 taskqueue::Queue& queue) {
  return [movement = std::move(movement), &queue](const taskqueue::Task& task) {
    return movement->Prepare(task.payload, [&queue, task](db::Conn& tx, std::string_view reference_type,
                                                          int64_t reference_id) {
      return queue.AwaitEarlier(tx, task, kStockMovementTaskType, reference_type, reference_id);
    });
  };
}

}  // namespace quelmar::warehouse::tasks
