// The stock movement task: the only code that changes the stock per
// warehouse and writes the movement journal.
//
// A sales order takes its sold quantities out of the warehouses by warehouse
// priority, a sales return puts them back where the sale took them from, a
// purchase puts each line into the warehouse it names, and an inventory
// adjustment adds its signed changes to its warehouse. Each document is read
// first, through its reader (readers.h); then all stock reads, stock changes
// and journal rows of the movement run in one write transaction (or in a
// savepoint of a worker's batch), so movements on several workers apply one
// after the other and a failed movement leaves no trace.
//
// The journal holds one row per warehouse, product, movement type and
// document (a unique index): a second task for a document already moved fails
// at its journal write and changes no stock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/taskqueue/queue.h"
#include "internal/taskqueue/worker_pool.h"
#include "internal/warehouse/repository.h"
#include "internal/warehouse/tasks/readers.h"

namespace quelmar::warehouse::tasks {

inline constexpr std::string_view kStockMovementTaskType = "stock_movement";
// The reference types of the movements whose tasks later movements await.
inline constexpr std::string_view kSaleOrderReference = "sale_order";
inline constexpr std::string_view kPurchaseOrderReference = "purchase_order";
// Where a sale takes what no stock row covers, and where a return without
// sale rows goes.
inline constexpr int64_t kFallbackWarehouseID = 1;

// The payload of a `stock_movement` task. Each id is left out of the JSON
// when it is 0.
struct StockMovementTaskPayload {
  std::string MovementType;  // "sale", "purchase", "return", "adjustment" ("transfer" is refused)
  int64_t OrderID = 0;
  int64_t PurchaseOrderID = 0;
  int64_t ReturnID = 0;
  int64_t TransferID = 0;
  int64_t AdjustmentID = 0;
};

[[nodiscard]] Result<StockMovementTaskPayload> DecodeStockMovementTaskPayload(std::string_view json);
// The JSON text, keys in sorted order, zero ids left out.
[[nodiscard]] std::string EncodeStockMovementTaskPayload(const StockMovementTaskPayload& payload);

// What a task adds to a movement's transaction.
// Runs first on a movement's transaction when the movement reads what an
// earlier movement wrote (a return reads where its order's sale took the
// goods from): the earlier movement's task, by reference type and id, must
// have completed. An error ends the movement before it writes anything.
using AwaitEarlier = std::function<Status(db::Conn& tx, std::string_view reference_type, int64_t reference_id)>;

// Runs after a movement's last write, before its commit (the task handler
// completes its task there, so that a movement and its completion commit
// together).
using BeforeCommit = std::function<Status(db::Conn& tx)>;

// What a task adds to a movement's transaction.
struct TaskSteps {
  AwaitEarlier await_earlier;
  BeforeCommit before_commit;
};

// ---------------------------------------------------------------------------
// The movements over one transaction's connection. They do not begin or
// commit; the caller's transaction holds every write.

// The journal repository and the stock rows of one movement, and the three
// ways of applying the movements computed for one line. Made anew for every
// movement.
class StockMovementUtils {
 public:
  explicit StockMovementUtils(db::Conn& tx) : journal_(tx), inventory_(tx) {}

  const WarehouseInventoryRepository& inventory() const { return inventory_; }
  StockMovementRepository& journal() { return journal_; }

  // Lowers existing stock rows (a warehouse without a row for the product
  // gets none), then journals; the movements at `upsert_from` and after are
  // applied by update-or-create instead (a sale's fallback to warehouse 1).
  [[nodiscard]] Status CreateAndUpdateExistingStockMovements(const std::vector<WarehouseStockMovement>& movements,
                                                             size_t upsert_from);
  // Update-or-create for one movement, then its journal row.
  [[nodiscard]] Status CreateAndUpsertStockMovement(const WarehouseStockMovement& movement);
  // Update-or-create for each, in order, then the journal rows.
  [[nodiscard]] Status CreateAndUpsertStockMovements(const std::vector<WarehouseStockMovement>& movements);

 private:
  Status Upsert(const WarehouseStockMovement& m);
  StockMovementRepository journal_;
  WarehouseInventoryRepository inventory_;
};

[[nodiscard]] Status ApplySale(db::Conn& tx, const SaleOrder& order);
[[nodiscard]] Status ApplyPurchase(db::Conn& tx, const PurchaseOrder& purchase);
[[nodiscard]] Status ApplyReturn(db::Conn& tx, const SaleReturn& sales_return);
[[nodiscard]] Status ApplyAdjustment(db::Conn& tx, const Adjustment& adjustment);

// ---------------------------------------------------------------------------
// The handler's value: built once at server start and shared by every
// worker; it holds no state between tasks. The database and the readers must
// outlive it.
class StockMovement {
 public:
  StockMovement(db::Database& db, StockReaders readers) : db_(db), readers_(readers) {}

  // Decodes the payload and runs the movement it names. OK completes the
  // task; an error's text becomes the task's error text.
  [[nodiscard]] Status MoveStock(std::string_view payload, const TaskSteps& steps = {}) const;
  // The same as the worker pool's batched work: the payload decoded and the
  // document read now, the movement's writes (after `await_earlier`, when it
  // follows an earlier movement) on the batch's transaction.
  [[nodiscard]] Result<taskqueue::TaskWork> Prepare(std::string_view payload,
                                                    const AwaitEarlier& await_earlier = nullptr) const;

  [[nodiscard]] Status ProcessSaleStockMovement(int64_t order_id, const TaskSteps& steps = {}) const;
  [[nodiscard]] Status ProcessPurchaseStockMovement(int64_t purchase_id, const TaskSteps& steps = {}) const;
  [[nodiscard]] Status ProcessSalesReturnStockMovement(int64_t return_id, const TaskSteps& steps = {}) const;
  [[nodiscard]] Status ProcessAdjustmentStockMovement(int64_t adjustment_id,
                                                      const TaskSteps& steps = {}) const;

 private:
  Result<SaleOrder> getOrderDetails(int64_t order_id) const;
  Result<PurchaseOrder> getPurchaseDetails(int64_t purchase_id) const;
  Result<SaleReturn> getSalesReturnDetails(int64_t return_id) const;
  Result<Adjustment> getAdjustmentDetails(int64_t adjustment_id) const;
  // A document read: its movement's writes on a transaction.
  using Apply = std::function<Status(db::Conn&)>;
  Result<Apply> ReadSale(int64_t order_id) const;
  Result<Apply> ReadPurchase(int64_t purchase_id, const AwaitEarlier& await_earlier) const;
  Result<Apply> ReadReturn(int64_t return_id, const AwaitEarlier& await_earlier) const;
  Result<Apply> ReadAdjustment(int64_t adjustment_id) const;
  // `apply`, run once the earlier movement of (reference_type, reference_id)
  // has completed (see AwaitEarlier); `apply` alone without a check or an id.
  static Apply After(std::string_view reference_type, int64_t reference_id, const AwaitEarlier& await_earlier,
                     Apply apply);
  // The movement a payload names, read, with the context its errors carry.
  struct Planned {
    Result<Apply> apply;
    std::string context;
  };
  Result<Planned> Plan(std::string_view payload, const AwaitEarlier& await_earlier) const;
  // One write transaction around `apply` and `before_commit`.
  Status InTransaction(const Result<Apply>& apply, const BeforeCommit& before_commit) const;

  db::Database& db_;
  const StockReaders readers_;
};

// The payload as the queue's payload map (what producers enqueue).
[[nodiscard]] taskqueue::Payload ToTaskPayload(const StockMovementTaskPayload& payload);

// Enqueues the `stock_movement` task of one document (priority 1, at most
// `attempts` attempts) on its producer's transaction `tx`, so that the
// document and the task that moves its stock commit together.
[[nodiscard]] Result<taskqueue::Task> EnqueueStockMovement(taskqueue::Queue& queue, db::Conn& tx,
                                                           std::string_view reference_type, int64_t reference_id,
                                                           const StockMovementTaskPayload& payload, int attempts);

// The `stock_movement` task handler over a shared movement value. It
// completes its task inside the movement's transaction, so a movement and
// its task's completion commit together: a task taken up again after a
// crash either finds its movement absent (and applies it) or is already
// completed. A return's movement waits, inside that transaction, until its
// order's stock task has completed (Queue::AwaitEarlier): it puts goods back
// where the sale took them from, which only the sale's journal rows say; a
// purchase's later movement waits for the purchase's earlier one. `queue`
// must outlive the handler.
[[nodiscard]] taskqueue::TaskHandler NewStockMovementHandler(std::shared_ptr<const StockMovement> movement,
                                                             taskqueue::Queue& queue);
// The `stock_movement` task as the worker pool's batched work (the pool
// completes the task in the movement's savepoint). A return's movement waits
// for its order's as the handler's does, checked in its savepoint of the
// batch's transaction. `queue` must outlive the preparer.
[[nodiscard]] taskqueue::TaskPreparer NewStockMovementPreparer(std::shared_ptr<const StockMovement> movement,
                                                               taskqueue::Queue& queue);

}  // namespace quelmar::warehouse::tasks
