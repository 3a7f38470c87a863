// Inventory adjustments: manual corrections of the stock of one warehouse,
// a header with signed lines. The table records, the reader with its
// filters, search and sort, and the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"

namespace quelmar::inventory_adjustment {

struct InventoryAdjustmentItem {
  int64_t ID = 0;
  int64_t AdjustmentId = 0;
  int64_t ProductId = 0;
  struct {
    int64_t ID = 0;
    std::string Name;  // empty when the product row is missing
  } Product;
  double PreviousQty = 0;
  double Qty = 0;  // signed change: positive adds stock, negative removes it
  double NewQty = 0;
  std::string ReasonDetail;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
};

struct InventoryAdjustment {
  int64_t ID = 0;
  int64_t WarehouseId = 0;
  int64_t UserId = 0;
  std::optional<ZonedTime> AdjustmentDate;
  std::string Reason;
  std::string Type;  // free text; never changes the sign of a line
  std::string ReferenceNote;
  std::vector<InventoryAdjustmentItem> AdjustmentItems;
  struct {
    int64_t ID = 0;
    std::string Name;
    std::string Location;
    int64_t Priority = 0;
    bool IsActive = false;
  } Warehouse;  // loaded for answers, never written
  struct {
    int64_t ID = 0;
    std::string Username;
    std::string FullName;
  } User;  // loaded for answers, never written
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
  std::optional<ZonedTime> DeletedAt;
};

// Zero values mean no condition.
struct InventoryAdjustmentFilter {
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
};

struct InventoryAdjustmentPage {
  std::vector<InventoryAdjustment> Adjustments;
  int64_t Total = 0;
};

class InventoryAdjustmentReaderRepository {
 public:
  explicit InventoryAdjustmentReaderRepository(db::Database& db) : db_(db) {}
  [[nodiscard]] Result<InventoryAdjustmentPage> FindBy(const InventoryAdjustmentFilter& filter, int64_t limit,
                                                       int64_t offset) const;

 private:
  db::Database& db_;
};

// The warehouse or product an adjustment names does not exist (or is
// deleted); the id is the code.
inline const ErrorKind kErrWarehouseNotFound{"warehouse not found"};
inline const ErrorKind kErrProductNotFound{"product not found"};

class InventoryAdjustmentWriter {
 public:
  explicit InventoryAdjustmentWriter(db::Database& db) : db_(&db) {}

  // Inserts the header and then its lines; the result carries the new ids.
  // When the adjustment has lines, its warehouse and every line's product
  // must be live rows (kErrWarehouseNotFound, kErrProductNotFound). On a
  // writer made by WithTx everything runs in that transaction; otherwise in
  // a transaction of its own.
  [[nodiscard]] Result<InventoryAdjustment> Save(const InventoryAdjustment& adjustment) const;

  // A new writer bound to the transaction whose connection is `tx`; this
  // writer is not changed.
  [[nodiscard]] InventoryAdjustmentWriter WithTx(db::Conn& tx) const {
    InventoryAdjustmentWriter w(*db_);
    w.tx_ = &tx;
    return w;
  }

 private:
  Result<InventoryAdjustment> SaveOn(db::Conn& conn, const InventoryAdjustment& adjustment) const;
  db::Database* db_;
  db::Conn* tx_ = nullptr;
};

}  // namespace quelmar::inventory_adjustment
