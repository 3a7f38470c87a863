// Rules of the inventory adjustments: the list and a creation. A creation
// writes the adjustment, its lines and its `stock_movement` task in one
// transaction, so that either all are stored or none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/httpkit/json_writer.h"
#include "internal/inventory_adjustment/repository.h"
#include "internal/taskqueue/queue.h"
#include "internal/warehouse/tasks/readers.h"

namespace quelmar::inventory_adjustment {

struct SaveAdjustmentItemParams {
  int64_t ProductId = 0;
  double Qty = 0;
  std::string ReasonDetail;
  // As a request sends them; neither is stored (a line keeps 0 for both).
  double PreviousQty = 0;
  double NewQty = 0;
};

struct SaveAdjustmentParams {
  int64_t WarehouseId = 0;
  int64_t UserId = 0;
  std::string Reason;
  std::string Type;
  std::string ReferenceNote;
  std::vector<SaveAdjustmentItemParams> Items;
};

struct Adjustment {
  int64_t ID = 0;
};

// The list's filter with its page.
struct FindAdjustmentParams : InventoryAdjustmentFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// Answer records.
struct InventoryAdjustmentItemAnswer {
  const InventoryAdjustmentItem& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct InventoryAdjustmentAnswer {
  const InventoryAdjustment& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct InventoryAdjustmentResponse {
  InventoryAdjustmentPage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};

// The parameters in a source-like form, for internal log texts.
std::string Describe(const SaveAdjustmentParams& p);
std::string Describe(const FindAdjustmentParams& p);

// The list, and the adjustment reader of the stock task.
class InventoryAdjustmentReaderService final : public warehouse::tasks::AdjustmentService {
 public:
  explicit InventoryAdjustmentReaderService(db::Database& db) : Repository(db) {}
  // Errors: "fail to find inventory adjustments with params <params> <cause>".
  [[nodiscard]] Result<InventoryAdjustmentResponse> FindAdjustments(const FindAdjustmentParams& params) const;
  // One adjustment with its lines, as the stock task reads it.
  Result<warehouse::tasks::InventoryAdjustmentResponse> FindAdjustments(
      const warehouse::tasks::FindAdjustmentParams& params) const override;

 private:
  InventoryAdjustmentReaderRepository Repository;
};

class AdjustmentCreatorService {
 public:
  // `local_clock` gives the adjustment date and the stamps (the machine's
  // local time when null). The database and the queue must outlive it.
  AdjustmentCreatorService(db::Database& db, taskqueue::Queue& queue, const Clock* local_clock = nullptr)
      : db_(db), writer_(db), queue_(queue), clock_(local_clock ? local_clock : &SystemLocalClock()) {}

  // A warehouse or product that does not exist is warehouse::
  // ErrWarehouseNotFound or product::kErrProductNotFound, and nothing is
  // written.
  [[nodiscard]] Result<Adjustment> CreateAdjustment(const SaveAdjustmentParams& params) const;

 private:
  db::Database& db_;
  InventoryAdjustmentWriter writer_;
  taskqueue::Queue& queue_;
  const Clock* clock_;
};

}  // namespace quelmar::inventory_adjustment
