/*
 * Reads and writes stock quantities, the journal of stock movements and the warehouses themselves.
 * Stock changes are amounts added inside the SQL statement, so no quantity is read first and
 * written back. The journal folds movements with the same key into one row and remembers the row
 * ids in written_, which has to agree with what the database kept. The two filtered lists use one
 * condition for both the count and the page.
 */
#include "internal/warehouse/repository.h"

#include "internal/core/amount.h"

namespace quelmar::warehouse {

// ---------------------------------------------------------------------------
// Stock rows

Result<std::vector<WarehouseInventoryWithPriority>> WarehouseInventoryRepository::FindProductInventoryWithPriority(
    int64_t product_id) const {
  std::vector<WarehouseInventoryWithPriority> rows;
  // The left join keeps stock whose warehouse row is missing; its priority is then NULL, which is
  // why that column is read as optional. The warehouse id settles equal priorities: with priority
  // 1 in warehouses 5 and 2, warehouse 2 comes first.
  Status st = conn_.Query(
      "SELECT warehouse_inventories.warehouse_id, warehouse_inventories.product_id, "
      "warehouse_inventories.quantity, warehouses.priority "
      "FROM warehouse_inventories LEFT JOIN warehouses ON warehouses.id = warehouse_inventories.warehouse_id "
      "WHERE warehouse_inventories.product_id = ? AND warehouse_inventories.deleted_at IS NULL "
      "ORDER BY warehouses.priority ASC, warehouse_inventories.warehouse_id ASC",
      {product_id}, [&](const db::Row& row) {
        rows.push_back({row.Int(0), row.Int(1), row.Double(2), row.OptInt(3)});
        return Status::OK();
      });
  if (!st.ok()) return st;
  return rows;
}

// Adds `quantity`, which may be negative, to the live stock row and returns how many rows changed.
// A result of 0 tells UpsertInventoryQuantity that it has to insert.
Result<int64_t> WarehouseInventoryRepository::AddToRow(int64_t warehouse_id, int64_t product_id,
                                                       double quantity) const {
  // The stock after the change stays in the amount range; a row out of it
  // fails the movement, whose transaction then writes nothing.
  int64_t changed = 0;
  Status range;
  QUELMAR_RETURN_IF_ERROR(conn_.Query(
      "UPDATE warehouse_inventories SET quantity = quantity + ?, updated_at = ? "
      "WHERE warehouse_id = ? AND product_id = ? AND deleted_at IS NULL RETURNING quantity",
      {quantity, conn_.NowStamp(), warehouse_id, product_id}, [&](const db::Row& row) {
        ++changed;
        // RETURNING gives the quantity after the addition, so a stock of 5 changed by -2 is
        // checked as 3. The first failure is kept and returned once the statement has finished.
        if (range.ok()) range = CheckAmount("quantity", row.Double(0));
        return Status::OK();
      }));
  QUELMAR_RETURN_IF_ERROR(range);
  return changed;
}

Status WarehouseInventoryRepository::UpdateInventoryQuantity(int64_t warehouse_id, int64_t product_id,
                                                             double quantity) const {
  // The row count is dropped, so a missing stock row is no error and nothing is created;
  // UpsertInventoryQuantity is the variant that creates it.
  return AddToRow(warehouse_id, product_id, quantity).status();
}

Status WarehouseInventoryRepository::UpsertInventoryQuantity(int64_t warehouse_id, int64_t product_id,
                                                             double quantity) const {
  auto changed = AddToRow(warehouse_id, product_id, quantity);
  if (!changed.ok()) return changed.status();
  if (*changed > 0) return Status::OK();
  // For a new row the change is the whole stock, and AddToRow had no row to check, so the range is
  // tested here before the insert.
  QUELMAR_RETURN_IF_ERROR(CheckAmount("quantity", quantity));
  std::string now = conn_.NowStamp();
  return conn_
      .Insert(
          "INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?)",
          {warehouse_id, product_id, quantity, now, now})
      .status();
}

// ---------------------------------------------------------------------------
// Journal

Status StockMovementRepository::WriteOne(const WarehouseStockMovement& m) {
  // Skipped only when all three are zero; a zero quantity with a real warehouse or product is
  // still journaled.
  if (m.WarehouseID == 0 && m.ProductID == 0 && m.Quantity == 0) return Status::OK();
  // Quantity and notes are not part of the key: movements of 3 and then 2 with the same key end as
  // one row of 5 that keeps the notes of the first.
  Key key{m.WarehouseID, m.ProductID, m.MovementType, m.ReferenceID};
  std::string now = conn_.NowStamp();
  if (auto it = written_.find(key); it != written_.end()) {
    return conn_
        .Exec("UPDATE warehouse_stock_movements SET quantity = quantity + ?, updated_at = ? WHERE id = ?",
              {m.Quantity, now, it->second})
        .status();
  }
  auto id = conn_.Insert(
      "INSERT INTO warehouse_stock_movements "
      "(warehouse_id, product_id, quantity, movement_type, reference_id, notes, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {m.WarehouseID, m.ProductID, m.Quantity, m.MovementType, m.ReferenceID, m.Notes, now, now});
  if (!id.ok()) return id.status();
  // Recorded only after the insert succeeded, so a key never points to a row that was not written.
  written_.emplace(std::move(key), *id);
  return Status::OK();
}

Status StockMovementRepository::CreateStockMovements(const std::vector<WarehouseStockMovement>& movements) {
  // A failed batch rolls back its rows, so the map is put back too. Otherwise a later movement
  // with the same key would update an id that no longer exists, and its quantity would be lost.
  auto before = written_;
  Status st = db::WithSavepoint(conn_, [&](db::Conn&) -> Status {
    for (const auto& m : movements) QUELMAR_RETURN_IF_ERROR(WriteOne(m));
    return Status::OK();
  });
  if (!st.ok()) written_ = std::move(before);
  return st;
}

Result<StockMovementRepository::Found> StockMovementRepository::FindStockMovements(const StockMovementFilter& f,
                                                                                  int limit, int offset) const {
  db::Where where("deleted_at IS NULL");
  where.Equal("id", f.ID).Equal("warehouse_id", f.WarehouseID).Equal("product_id", f.ProductID);
  where.Equal("movement_type", f.MovementType).Equal("reference_id", f.ReferenceID);
  Found found;
  // Both statements share the condition and its parameters, so the total counts the same set the
  // page is cut from. The id settles equal created_at stamps, which keeps the order of the pages
  // stable.
  const db::PageQuery q{.count = "SELECT COUNT(*) FROM warehouse_stock_movements" + where.Sql(),
                        .rows = "SELECT id, warehouse_id, product_id, quantity, movement_type, reference_id, notes,"
                                " created_at FROM warehouse_stock_movements" +
                                where.Sql() + " ORDER BY created_at DESC, id DESC",
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset};
  // Columns are read by position, so a change to the select list above must be matched here.
  QUELMAR_RETURN_IF_ERROR(db::ReadPage(conn_, q, found.Movements, found.Total, [](const db::Row& row) {
    return WarehouseStockMovement{row.Int(0), row.Int(1), row.Int(2), row.Double(3),
                                  row.Text(4), row.Int(5), row.Text(6), row.Text(7)};
  }));
  return found;
}

// ---------------------------------------------------------------------------
// Warehouses

const db::SortColumns& WarehouseSortColumns() {
  // phone and email are accepted as sort names but sort by id.
  static const db::SortColumns columns = {{"id", "id"}, {"name", "name"}, {"phone", "id"}, {"email", "id"}};
  return columns;
}

Result<WarehousePage> WarehouseReader::FindBy(const WarehouseFilter& filter, int64_t limit, int64_t offset) const {
  db::Where where("deleted_at IS NULL");
  where.Equal("id", filter.ID).Contains("name", filter.Name).Contains("location", filter.Location);
  where.Equal("priority", filter.Priority).Equal("is_active", filter.IsActive);
  // The parentheses keep the OR inside the other conditions; without them a match on location
  // alone would bring back deleted rows. A search for "main" becomes "%main%" and matches anywhere
  // in either column.
  if (!filter.Search.empty()) {
    const std::string like = "%" + filter.Search + "%";
    where.Add("(name LIKE ? OR location LIKE ?)", {like, like});
  }
  WarehousePage page;
  // Only the exact text "asc" asks for ascending order; any other direction, an empty one
  // included, counts as not ascending.
  const db::PageQuery q{
      .count = "SELECT COUNT(*) FROM warehouses" + where.Sql(),
      .rows = "SELECT id, name, location, priority, is_active, created_at, updated_at, deleted_at FROM warehouses" +
              where.Sql() + WarehouseSortColumns().OrderBy(filter.OrderBy, filter.OrderDirection == "asc", "id", "id DESC"),
      .params = where.params(),
      .limit = limit,
      .offset = offset};
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Warehouses, page.Total, [](const db::Row& row) {
    return Warehouse{row.Int(0),     row.Text(1),    row.Text(2),    row.Int(3),
                     row.OptBool(4), row.OptTime(5), row.OptTime(6), row.OptTime(7)};
  }));
  return page;
}

Result<Warehouse> WarehouseWriter::Save(const Warehouse& warehouse) const {
  // Works on a copy, so the caller's object stays as it was and the new id or update time is found
  // only in the returned one.
  Warehouse saved = warehouse;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
    // An ID of 0 means not stored yet. The insert takes the caller's timestamps as they are, while
    // the update below sets UpdatedAt itself.
    if (saved.ID == 0) {
      auto id = c.Insert(
          "INSERT INTO warehouses (name, location, priority, is_active, created_at, updated_at, deleted_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {saved.Name, saved.Location, saved.Priority, saved.IsActive, db::TimeValue(saved.CreatedAt),
           db::TimeValue(saved.UpdatedAt), db::TimeValue(saved.DeletedAt)});
      if (!id.ok()) return id.status();
      saved.ID = *id;
      return Status::OK();
    }
    saved.UpdatedAt = c.clock().Now();
    // deleted_at is not among the columns set and a deleted row does not match, so an update can
    // neither delete a warehouse nor bring one back.
    return c
        .Exec("UPDATE warehouses SET name = ?, location = ?, priority = ?, is_active = ?, created_at = ?, "
              "updated_at = ? WHERE id = ? AND deleted_at IS NULL",
              {saved.Name, saved.Location, saved.Priority, saved.IsActive, db::TimeValue(saved.CreatedAt),
               db::TimeValue(saved.UpdatedAt), saved.ID})
        .status();
  }));
  return saved;
}

}  // namespace quelmar::warehouse
