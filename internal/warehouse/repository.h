// Warehouses, the stock of each product in each warehouse and the journal
// of stock movements: the table records and their repositories.
//
// Stock rows and journal rows are written only by the stock movement task
// (internal/warehouse/tasks); the warehouse routes keep the warehouses. Every
// record here is deleted softly and reads skip deleted rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::warehouse {

inline constexpr std::string_view kMovementSale = "sale";
inline constexpr std::string_view kMovementPurchase = "purchase";
inline constexpr std::string_view kMovementReturn = "return";
inline constexpr std::string_view kMovementAdjustment = "adjustment";
inline constexpr std::string_view kMovementTransfer = "transfer";

// One row of `warehouses`. Absent times read as the zero time.
struct Warehouse {
  int64_t ID = 0;
  std::string Name;
  std::string Location;
  int64_t Priority = 0;
  std::optional<bool> IsActive;  // NULL when a creation left it out
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
  std::optional<ZonedTime> DeletedAt;
};

// One journal row of `warehouse_stock_movements`. Quantity is signed:
// negative took stock out, positive put it in.
struct WarehouseStockMovement {
  int64_t ID = 0;
  int64_t WarehouseID = 0;
  int64_t ProductID = 0;
  double Quantity = 0;
  std::string MovementType;
  int64_t ReferenceID = 0;
  std::string Notes;
  std::string CreatedAt;  // stored text
};

// Zero values mean no condition.
struct StockMovementFilter {
  int64_t ID = 0;
  int64_t WarehouseID = 0;
  int64_t ProductID = 0;
  std::string MovementType;
  int64_t ReferenceID = 0;
};

// A stock row with its warehouse's priority (lower is taken from first).
// A row whose warehouse does not exist has no priority.
struct WarehouseInventoryWithPriority {
  int64_t WarehouseID = 0;
  int64_t ProductID = 0;
  double Quantity = 0;
  std::optional<int64_t> Priority;
};

// Zero values mean no condition.
struct WarehouseFilter {
  int64_t ID = 0;
  std::string Name;
  std::string Location;
  int64_t Priority = 0;
  std::optional<bool> IsActive;
  std::string Search;
  std::string OrderBy;         // a key of WarehouseSortColumns(); others sort by id
  std::string OrderDirection;  // "asc" is ascending; anything else descending
};

struct WarehousePage {
  std::vector<Warehouse> Warehouses;
  int64_t Total = 0;  // live matching warehouses before paging
};

// ---------------------------------------------------------------------------
// Stock rows and the journal. Both repositories work on one connection,
// normally the connection of the stock task's transaction, so that every
// read and write of one movement commits or rolls back together.

class WarehouseInventoryRepository {
 public:
  explicit WarehouseInventoryRepository(db::Conn& conn) : conn_(conn) {}

  // The live stock rows of the product with their warehouse's priority,
  // lowest first (rows without a warehouse first; equal priorities by
  // warehouse id). Warehouses count whatever their activity or deletion.
  [[nodiscard]] Result<std::vector<WarehouseInventoryWithPriority>> FindProductInventoryWithPriority(
      int64_t product_id) const;

  // Adds the signed quantity to the live row of the warehouse and product;
  // nothing happens when there is none. A row that would leave the amount
  // range (core/amount.h) is refused: "quantity <value> is out of range",
  // of kind kErrAmountOutOfRange (the caller's transaction must roll back).
  [[nodiscard]] Status UpdateInventoryQuantity(int64_t warehouse_id, int64_t product_id, double quantity) const;

  // Adds the signed quantity to the live row, or creates the row holding
  // it; refused as above.
  [[nodiscard]] Status UpsertInventoryQuantity(int64_t warehouse_id, int64_t product_id, double quantity) const;

 private:
  // Rows changed by the update.
  Result<int64_t> AddToRow(int64_t warehouse_id, int64_t product_id, double quantity) const;
  db::Conn& conn_;
};

// The journal as one movement writes it: at most one live row per
// warehouse, product, movement type and reference. A row for a key this
// repository already wrote adds its quantity to that row and keeps the
// row's first notes. Made anew for every movement.
class StockMovementRepository {
 public:
  explicit StockMovementRepository(db::Conn& conn) : conn_(conn) {}

  // Writes the rows in order; a row whose warehouse, product and quantity
  // are all 0 is skipped. The first failing write ends the call with its
  // error; none of the call's rows stay (a savepoint guards the call).
  [[nodiscard]] Status CreateStockMovements(const std::vector<WarehouseStockMovement>& movements);

  // Live rows matching the filter, newest first; and the number of matches.
  struct Found {
    std::vector<WarehouseStockMovement> Movements;
    int64_t Total = 0;
  };
  [[nodiscard]] Result<Found> FindStockMovements(const StockMovementFilter& filter, int limit, int offset) const;

 private:
  Status WriteOne(const WarehouseStockMovement& m);

  db::Conn& conn_;
  using Key = std::tuple<int64_t, int64_t, std::string, int64_t>;
  std::map<Key, int64_t> written_;  // row id of every key written so far
};

// ---------------------------------------------------------------------------
// Warehouses.

// The sort keys of the list: "id" and "name" sort by their column; "phone"
// and "email" are admitted and sort by id.
const db::SortColumns& WarehouseSortColumns();

class WarehouseReader : public db::Repository<WarehouseReader> {
 public:
  using Repository::Repository;
  // Live warehouses; `Total` counts every match.
  [[nodiscard]] Result<WarehousePage> FindBy(const WarehouseFilter& filter, int64_t limit, int64_t offset) const;
};

class WarehouseWriter : public db::Repository<WarehouseWriter> {
 public:
  using Repository::Repository;
  // Id 0 inserts every column; otherwise writes every column of the live
  // row with that id and stamps updated_at with the data-access clock.
  [[nodiscard]] Result<Warehouse> Save(const Warehouse& warehouse) const;
};

}  // namespace quelmar::warehouse
