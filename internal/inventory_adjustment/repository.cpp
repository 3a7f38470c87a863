#include "internal/inventory_adjustment/repository.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "internal/core/text.h"
#include "internal/database/id_chunks.h"

namespace quelmar::inventory_adjustment {

namespace {

// A bound of `adjustment_date`, which the system writes in the machine's
// local time: the bound is shown in the local offset of its instant before
// it is compared as text.
std::string LocalBound(const ZonedTime& t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t.utc);
  return FormatStoredTime(t.In(LocalOffsetSeconds(secs)));
}

// A DateTo at exactly midnight of its own offset means the whole day.
ZonedTime EndOfDay(const ZonedTime& t) {
  auto local = t.local();
  auto day = std::chrono::floor<std::chrono::days>(local);
  if (local != day) return t;
  return ZonedTime::FromLocal(day + std::chrono::days(1) - std::chrono::seconds(1), t.offset_seconds);
}

// The sort keys and the only column texts that reach the statement.
const char* SortColumn(const std::string& key) {
  static const std::map<std::string, const char*> kColumns = {
      {"id", "inventory_adjustments.id"},
      {"date", "inventory_adjustments.adjustment_date"},
      {"adjustment_date", "inventory_adjustments.adjustment_date"},
      {"type", "inventory_adjustments.type"},
      {"reason", "inventory_adjustments.reason"},
      {"user_id", "inventory_adjustments.user_id"},
      {"warehouse_id", "inventory_adjustments.warehouse_id"},
      {"reference_note", "inventory_adjustments.reference_note"},
      {"created_at", "inventory_adjustments.created_at"},
      {"updated_at", "inventory_adjustments.updated_at"},
      {"warehouse.name", "warehouses.name"},
      {"warehouse_name", "warehouses.name"},
  };
  auto it = kColumns.find(key);
  return it == kColumns.end() ? nullptr : it->second;
}

constexpr char kFrom[] =
    " FROM inventory_adjustments"
    " LEFT JOIN warehouses ON warehouses.id = inventory_adjustments.warehouse_id"
    " LEFT JOIN inventory_adjustment_items ON inventory_adjustment_items.adjustment_id = inventory_adjustments.id"
    " LEFT JOIN products ON products.id = inventory_adjustment_items.product_id";

}  // namespace

Result<InventoryAdjustmentPage> InventoryAdjustmentReaderRepository::FindBy(const InventoryAdjustmentFilter& f,
                                                                            int64_t limit, int64_t offset) const {
  std::string where = " WHERE inventory_adjustments.deleted_at IS NULL";
  db::Params params;
  if (f.ID > 0) {
    where += " AND inventory_adjustments.id = ?";
    params.emplace_back(f.ID);
  }
  if (f.WarehouseID > 0) {
    where += " AND inventory_adjustments.warehouse_id = ?";
    params.emplace_back(f.WarehouseID);
  }
  if (f.UserID > 0) {
    where += " AND inventory_adjustments.user_id = ?";
    params.emplace_back(f.UserID);
  }
  if (f.ProductID > 0) {
    where +=
        " AND EXISTS (SELECT 1 FROM inventory_adjustment_items i"
        " WHERE i.adjustment_id = inventory_adjustments.id AND i.product_id = ?)";
    params.emplace_back(f.ProductID);
  }
  if (!f.Type.empty()) {
    where += " AND inventory_adjustments.type = ?";
    params.emplace_back(f.Type);
  }
  if (!f.Search.empty()) {
    where +=
        " AND (inventory_adjustments.id = ? OR inventory_adjustments.warehouse_id = ?"
        " OR inventory_adjustments.user_id = ? OR inventory_adjustments.reason LIKE ?"
        " OR inventory_adjustments.type LIKE ? OR inventory_adjustments.reference_note LIKE ?"
        " OR warehouses.name LIKE ? OR products.name LIKE ?)";
    std::string like = "%" + f.Search + "%";
    for (int i = 0; i < 3; ++i) params.emplace_back(f.Search);
    for (int i = 0; i < 5; ++i) params.emplace_back(like);
  }
  if (f.DateFrom && f.DateTo) {
    where += " AND inventory_adjustments.adjustment_date >= ? AND inventory_adjustments.adjustment_date <= ?";
    params.emplace_back(LocalBound(*f.DateFrom));
    params.emplace_back(LocalBound(EndOfDay(*f.DateTo)));
  } else if (f.DateFrom) {
    where += " AND inventory_adjustments.adjustment_date >= ?";
    params.emplace_back(LocalBound(*f.DateFrom));
  } else if (f.DateTo) {
    where += " AND inventory_adjustments.adjustment_date <= ?";
    params.emplace_back(LocalBound(*f.DateTo));
  }

  std::string order = "inventory_adjustments.id DESC";
  if (const char* column = SortColumn(f.OrderBy)) {
    std::string dir = AsciiLower(f.OrderDirection);
    order = std::string(column) + (dir == "asc" ? " ASC" : " DESC");
  }

  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status();
  db::Conn& c = **conn;

  InventoryAdjustmentPage page;
  auto total = c.QueryInt(std::string("SELECT COUNT(DISTINCT inventory_adjustments.id)") + kFrom + where, params);
  if (!total.ok()) return total.status();
  page.Total = *total;

  db::Params paged = params;
  paged.emplace_back(limit);
  paged.emplace_back(offset);
  Status st = c.Query(
      std::string("SELECT inventory_adjustments.id, inventory_adjustments.warehouse_id, inventory_adjustments.user_id,"
                  " inventory_adjustments.adjustment_date, inventory_adjustments.reason, inventory_adjustments.type,"
                  " inventory_adjustments.reference_note, inventory_adjustments.created_at,"
                  " inventory_adjustments.updated_at, inventory_adjustments.deleted_at") +
          kFrom + where + " GROUP BY inventory_adjustments.id ORDER BY " + order + " LIMIT ? OFFSET ?",
      paged, [&](const db::Row& row) {
        InventoryAdjustment a;
        a.ID = row.Int(0);
        a.WarehouseId = row.Int(1);
        a.UserId = row.Int(2);
        a.AdjustmentDate = row.OptTime(3);
        a.Reason = row.Text(4);
        a.Type = row.Text(5);
        a.ReferenceNote = row.Text(6);
        a.CreatedAt = row.OptTime(7);
        a.UpdatedAt = row.OptTime(8);
        a.DeletedAt = row.OptTime(9);
        page.Adjustments.push_back(std::move(a));
        return Status::OK();
      });
  if (!st.ok()) return st;
  if (page.Adjustments.empty()) return page;

  // The related rows of the adjustments read, whatever their deletion.
  std::map<int64_t, InventoryAdjustment*> by_id;
  std::vector<int64_t> ids, warehouse_ids, user_ids;
  for (auto& a : page.Adjustments) {
    by_id[a.ID] = &a;
    ids.push_back(a.ID);
    warehouse_ids.push_back(a.WarehouseId);
    user_ids.push_back(a.UserId);
  }
  st = db::ForEachIdChunk(ids, [&](const db::Params& p) {
    return c.Query(
        "SELECT inventory_adjustment_items.id, inventory_adjustment_items.adjustment_id,"
        " inventory_adjustment_items.product_id, products.id, products.name,"
        " inventory_adjustment_items.previous_qty, inventory_adjustment_items.qty,"
        " inventory_adjustment_items.new_qty, inventory_adjustment_items.reason_detail,"
        " inventory_adjustment_items.created_at, inventory_adjustment_items.updated_at"
        " FROM inventory_adjustment_items LEFT JOIN products ON products.id = inventory_adjustment_items.product_id"
        " WHERE inventory_adjustment_items.adjustment_id IN (" +
            db::IdChunkPlaceholders() + ") ORDER BY inventory_adjustment_items.id",
        p, [&](const db::Row& row) {
          InventoryAdjustmentItem item;
          item.ID = row.Int(0);
          item.AdjustmentId = row.Int(1);
          item.ProductId = row.Int(2);
          item.Product.ID = row.IsNull(3) ? 0 : row.Int(3);
          item.Product.Name = row.Text(4);
          item.PreviousQty = row.Double(5);
          item.Qty = row.Double(6);
          item.NewQty = row.Double(7);
          item.ReasonDetail = row.Text(8);
          item.CreatedAt = row.OptTime(9);
          item.UpdatedAt = row.OptTime(10);
          by_id[item.AdjustmentId]->AdjustmentItems.push_back(std::move(item));
          return Status::OK();
        });
  });
  if (!st.ok()) return st;

  st = db::ForEachIdChunk(warehouse_ids, [&](const db::Params& p) {
    return c.Query("SELECT id, name, location, priority, is_active FROM warehouses WHERE id IN (" +
                       db::IdChunkPlaceholders() + ")",
                   p, [&](const db::Row& row) {
                     for (auto& a : page.Adjustments) {
                       if (a.WarehouseId != row.Int(0)) continue;
                       a.Warehouse.ID = row.Int(0);
                       a.Warehouse.Name = row.Text(1);
                       a.Warehouse.Location = row.Text(2);
                       a.Warehouse.Priority = row.Int(3);
                       a.Warehouse.IsActive = row.Bool(4);
                     }
                     return Status::OK();
                   });
  });
  if (!st.ok()) return st;

  st = db::ForEachIdChunk(user_ids, [&](const db::Params& p) {
    return c.Query("SELECT id, username, full_name FROM users WHERE id IN (" + db::IdChunkPlaceholders() + ")",
                   p, [&](const db::Row& row) {
                     for (auto& a : page.Adjustments) {
                       if (a.UserId != row.Int(0)) continue;
                       a.User.ID = row.Int(0);
                       a.User.Username = row.Text(1);
                       a.User.FullName = row.Text(2);
                     }
                     return Status::OK();
                   });
  });
  if (!st.ok()) return st;
  return page;
}

// ---------------------------------------------------------------------------
// Writer

Result<InventoryAdjustment> InventoryAdjustmentWriter::SaveOn(db::Conn& c, const InventoryAdjustment& in) const {
  // Stock moves only through live warehouses and products: refuse the
  // adjustment before anything is written.
  if (!in.AdjustmentItems.empty()) {
    auto live = c.QueryInt("SELECT COUNT(*) FROM warehouses WHERE id = ? AND deleted_at IS NULL", {in.WarehouseId});
    if (!live.ok()) return live.status();
    if (*live == 0) {
      return Status::Coded(kErrWarehouseNotFound, 0, fmt::format("warehouse not found with id {}", in.WarehouseId));
    }
    for (const auto& item : in.AdjustmentItems) {
      auto product =
          c.QueryInt("SELECT COUNT(*) FROM products WHERE id = ? AND deleted_at IS NULL", {item.ProductId});
      if (!product.ok()) return product.status();
      if (*product == 0) {
        return Status::Coded(kErrProductNotFound, 0, fmt::format("product not found with id {}", item.ProductId));
      }
    }
  }

  InventoryAdjustment saved = in;
  auto id = c.Insert(
      "INSERT INTO inventory_adjustments (warehouse_id, user_id, adjustment_date, reason, type, reference_note,"
      " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {in.WarehouseId, in.UserId, db::TimeValue(in.AdjustmentDate), in.Reason, in.Type, in.ReferenceNote,
       db::TimeValue(in.CreatedAt), db::TimeValue(in.UpdatedAt)});
  if (!id.ok()) return id.status();
  saved.ID = *id;
  for (auto& item : saved.AdjustmentItems) {
    item.AdjustmentId = saved.ID;
    auto item_id = c.Insert(
        "INSERT INTO inventory_adjustment_items (adjustment_id, product_id, previous_qty, qty, new_qty,"
        " reason_detail, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {item.AdjustmentId, item.ProductId, item.PreviousQty, item.Qty, item.NewQty, item.ReasonDetail,
         db::TimeValue(item.CreatedAt), db::TimeValue(item.UpdatedAt)});
    if (!item_id.ok()) return item_id.status();
    item.ID = *item_id;
  }
  return saved;
}

Result<InventoryAdjustment> InventoryAdjustmentWriter::Save(const InventoryAdjustment& adjustment) const {
  if (tx_ != nullptr) return SaveOn(*tx_, adjustment);
  auto tx = db_->Begin(db::TxMode::kWrite);
  if (!tx.ok()) return tx.status();
  auto saved = SaveOn(tx->conn(), adjustment);
  if (!saved.ok()) return saved;
  QUELMAR_RETURN_IF_ERROR(tx->Commit());
  return saved;
}

}  // namespace quelmar::inventory_adjustment
