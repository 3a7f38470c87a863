// Inventory adjustments: manual corrections of the stock of one warehouse,
// a header with signed lines. The table records, the reader with its
// filters, search and sort, and the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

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
  std::optional<ZonedTime> AdjustmentDate;  // the machine's local time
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
  std::string OrderBy;         // a key of AdjustmentSortColumns(); others: newest first
  std::string OrderDirection;  // "asc" (any case) is ascending
};

struct InventoryAdjustmentPage {
  std::vector<InventoryAdjustment> Adjustments;
  int64_t Total = 0;
};

// The sort keys of the list and what each orders by.
const db::SortColumns& AdjustmentSortColumns();

class InventoryAdjustmentReaderRepository : public db::Repository<InventoryAdjustmentReaderRepository> {
 public:
  using Repository::Repository;
  // Live adjustments with their lines, warehouse and user; `Total` counts
  // every match.
  [[nodiscard]] Result<InventoryAdjustmentPage> FindBy(const InventoryAdjustmentFilter& filter, int64_t limit,
                                                       int64_t offset) const;
};

class InventoryAdjustmentWriter : public db::Repository<InventoryAdjustmentWriter> {
 public:
  using Repository::Repository;
  // Inserts the header and then its lines; the result carries the new ids.
  // When the adjustment has lines, its warehouse and every line's product
  // must be live rows (warehouse::ErrWarehouseNotFound "warehouse not found
  // with id N", product::kErrProductNotFound "product not found with id N").
  [[nodiscard]] Result<InventoryAdjustment> Save(const InventoryAdjustment& adjustment) const;
};

// The index of an adjustment's lines (without it every list read built a
// temporary one over all lines ever posted), as CREATE INDEX IF NOT EXISTS
// statements; the domain declares them and the server creates them at start.
std::span<const std::string_view> AdjustmentIndexes();

}  // namespace quelmar::inventory_adjustment
