#include "internal/warehouse/repository.h"

#include <algorithm>
#include <cctype>

namespace quelmar::warehouse {

// ---------------------------------------------------------------------------
// Stock rows

Result<std::vector<WarehouseInventoryWithPriority>> WarehouseInventoryRepository::FindProductInventoryWithPriority(
    int64_t product_id) const {
  std::vector<WarehouseInventoryWithPriority> rows;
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

Result<int64_t> WarehouseInventoryRepository::AddToRow(int64_t warehouse_id, int64_t product_id,
                                                       double quantity) const {
  return conn_.Exec(
      "UPDATE warehouse_inventories SET quantity = quantity + ?, updated_at = ? "
      "WHERE warehouse_id = ? AND product_id = ? AND deleted_at IS NULL",
      {quantity, conn_.NowStamp(), warehouse_id, product_id});
}

Status WarehouseInventoryRepository::UpdateInventoryQuantity(int64_t warehouse_id, int64_t product_id,
                                                             double quantity) const {
  return AddToRow(warehouse_id, product_id, quantity).status();
}

Status WarehouseInventoryRepository::UpsertInventoryQuantity(int64_t warehouse_id, int64_t product_id,
                                                             double quantity) const {
  auto changed = AddToRow(warehouse_id, product_id, quantity);
  if (!changed.ok()) return changed.status();
  if (*changed > 0) return Status::OK();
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
  if (m.WarehouseID == 0 && m.ProductID == 0 && m.Quantity == 0) return Status::OK();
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
  written_.emplace(std::move(key), *id);
  return Status::OK();
}

Status StockMovementRepository::CreateStockMovements(const std::vector<WarehouseStockMovement>& movements) {
  // A savepoint nests in the movement's transaction, or opens one of its
  // own when the connection has none.
  QUELMAR_RETURN_IF_ERROR(conn_.ExecScript("SAVEPOINT stock_movements"));
  auto before = written_;
  for (const auto& m : movements) {
    Status st = WriteOne(m);
    if (!st.ok()) {
      written_ = std::move(before);
      conn_.ExecScript("ROLLBACK TO stock_movements; RELEASE stock_movements").IgnoreError();
      return st;
    }
  }
  return conn_.ExecScript("RELEASE stock_movements");
}

Result<StockMovementRepository::Found> StockMovementRepository::FindStockMovements(
    int64_t id, int64_t warehouse_id, int64_t product_id, const std::string& movement_type,
    int64_t reference_id, int limit, int offset) const {
  std::string where = " WHERE deleted_at IS NULL";
  db::Params params;
  auto equal = [&](const char* column, int64_t value) {
    if (value <= 0) return;
    where += std::string(" AND ") + column + " = ?";
    params.emplace_back(value);
  };
  equal("id", id);
  equal("warehouse_id", warehouse_id);
  equal("product_id", product_id);
  if (!movement_type.empty()) {
    where += " AND movement_type = ?";
    params.emplace_back(movement_type);
  }
  equal("reference_id", reference_id);

  Found found;
  auto total = conn_.QueryInt("SELECT COUNT(*) FROM warehouse_stock_movements" + where, params);
  if (!total.ok()) return total.status();
  found.Total = *total;

  db::Params page = params;
  page.emplace_back(limit);
  page.emplace_back(offset);
  Status st = conn_.Query(
      "SELECT id, warehouse_id, product_id, quantity, movement_type, reference_id, notes, created_at "
      "FROM warehouse_stock_movements" +
          where + " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
      page, [&](const db::Row& row) {
        found.Movements.push_back({row.Int(0), row.Int(1), row.Int(2), row.Double(3), row.Text(4), row.Int(5),
                                   row.Text(6), row.Text(7)});
        return Status::OK();
      });
  if (!st.ok()) return st;
  return found;
}

// ---------------------------------------------------------------------------
// Warehouses

const db::SortColumns& WarehouseSortColumns() {
  static const db::SortColumns columns = {{"id", "id"}, {"name", "name"}, {"phone", "id"}, {"email", "id"}};
  return columns;
}

Result<WarehousePage> WarehouseReader::FindBy(const WarehouseFilter& filter, int64_t limit, int64_t offset) const {
  db::Where where("deleted_at IS NULL");
  where.Equal("id", filter.ID).Contains("name", filter.Name).Contains("location", filter.Location);
  where.Equal("priority", filter.Priority).Equal("is_active", filter.IsActive);
  if (!filter.Search.empty()) {
    const std::string like = "%" + filter.Search + "%";
    where.Add("(name LIKE ? OR location LIKE ?)", {like, like});
  }
  WarehousePage page;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    auto total = c.QueryInt("SELECT COUNT(*) FROM warehouses" + where.Sql(), where.params());
    if (!total.ok()) return total.status();
    page.Total = *total;
    db::Params params = where.params();
    return c.Query(
        "SELECT id, name, location, priority, is_active, created_at, updated_at, deleted_at FROM warehouses" +
            where.Sql() + WarehouseSortColumns().OrderBy(filter.OrderBy, filter.OrderDirection == "asc", "id", "id DESC") +
            db::LimitOffset(limit, offset, params),
        params, [&](const db::Row& row) {
          Warehouse w{row.Int(0), row.Text(1), row.Text(2), row.Int(3), row.OptBool(4),
                      row.OptTime(5), row.OptTime(6), row.OptTime(7)};
          page.Warehouses.push_back(std::move(w));
          return Status::OK();
        });
  }));
  return page;
}

Result<Warehouse> WarehouseWriter::Save(const Warehouse& warehouse) const {
  Warehouse saved = warehouse;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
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
