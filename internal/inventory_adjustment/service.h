// Rules of the inventory adjustments: the list and a creation. A creation
// writes the adjustment, its lines and its `stock_movement` task in one
// transaction, so that either all are stored or none.
#pragma once

#include <cstdint>
#include <optional>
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

struct FindAdjustmentParams {
  int64_t ID = 0;
  int64_t WarehouseID = 0;
  int64_t UserID = 0;
  int64_t ProductID = 0;
  std::optional<ZonedTime> DateFrom;
  std::optional<ZonedTime> DateTo;
  std::string Type;
  std::string Search;
  std::string OrderBy;
  std::string OrderDirection;
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// Answer records.
struct InventoryAdjustmentItemAnswer {
  int64_t ID = 0;
  int64_t ProductId = 0;
  std::string ProductName;
  double PreviousQty = 0;
  double Qty = 0;
  double NewQty = 0;
  std::string ReasonDetail;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct InventoryAdjustmentAnswer {
  InventoryAdjustment row;  // header, warehouse and user
  std::vector<InventoryAdjustmentItemAnswer> Items;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct InventoryAdjustmentResponse {
  std::vector<InventoryAdjustmentAnswer> Adjustments;
  int64_t Total = 0;
  void ToJson(httpkit::JsonWriter& w) const;
};

// The parameters in a source-like form, for internal log texts.
std::string Describe(const SaveAdjustmentParams& p);
std::string Describe(const FindAdjustmentParams& p);

// --- services -------------------------------------------------------------

class AdjustmentFinder {
 public:
  virtual ~AdjustmentFinder() = default;
  [[nodiscard]] virtual Result<InventoryAdjustmentPage> FindBy(const InventoryAdjustmentFilter& filter, int64_t limit,
                                                               int64_t offset) const = 0;
};

class ReaderRepositoryFinder final : public AdjustmentFinder {
 public:
  explicit ReaderRepositoryFinder(db::Database& db) : repo_(db) {}
  Result<InventoryAdjustmentPage> FindBy(const InventoryAdjustmentFilter& f, int64_t limit,
                                         int64_t offset) const override {
    return repo_.FindBy(f, limit, offset);
  }

 private:
  InventoryAdjustmentReaderRepository repo_;
};

class InventoryAdjustmentReaderService {
 public:
  explicit InventoryAdjustmentReaderService(const AdjustmentFinder& repository) : Repository(repository) {}
  [[nodiscard]] Result<InventoryAdjustmentResponse> FindAdjustments(const FindAdjustmentParams& params) const;

 private:
  const AdjustmentFinder& Repository;
};

class AdjustmentCreatorService {
 public:
  // `local_clock` gives the adjustment date and the stamps (the machine's
  // local time when null). The database and the queue must outlive it.
  AdjustmentCreatorService(db::Database& db, taskqueue::Queue& queue, const Clock* local_clock = nullptr)
      : db_(db), writer_(db), queue_(queue), clock_(local_clock ? local_clock : &SystemLocalClock()) {}

  // A warehouse or product that does not exist is a client error 400
  // (["warehouse not found with id N"], ["product not found with id N"]).
  [[nodiscard]] Result<Adjustment> CreateAdjustment(const SaveAdjustmentParams& params) const;

 private:
  db::Database& db_;
  InventoryAdjustmentWriter writer_;
  taskqueue::Queue& queue_;
  const Clock* clock_;
};

// The adjustment reader as the stock task reads it.
class StockAdjustmentReader final : public warehouse::tasks::AdjustmentService {
 public:
  explicit StockAdjustmentReader(db::Database& db) : finder_(db), service_(finder_) {}
  Result<warehouse::tasks::InventoryAdjustmentResponse> FindAdjustments(
      const warehouse::tasks::FindAdjustmentParams& params) const override;

 private:
  ReaderRepositoryFinder finder_;
  InventoryAdjustmentReaderService service_;
};

}  // namespace quelmar::inventory_adjustment
