/*
 * Reads pages of adjustments and writes new ones. A read turns the filter into a WHERE clause and
 * a FROM clause, uses both in a count and a row query, then fills in lines, warehouses and users
 * by id. The two clauses depend on each other: a search condition names products, a table that is
 * joined only for a search. A write checks that the warehouse and products are live, inserts the
 * adjustment, then its lines under the new id, and returns a copy that carries the ids.
 */
#include "internal/inventory_adjustment/repository.h"

#include <fmt/format.h>

#include "internal/core/text.h"
#include "internal/product/errors.h"
#include "internal/warehouse/errors.h"

namespace quelmar::inventory_adjustment {

// Maps the sort names a request may use to columns; "date" and "adjustment_date" lead to the same
// one. Sorting by warehouse name works without a search because From joins warehouses in both
// cases. A column of a table joined only for a search could not be listed here.
const db::SortColumns& AdjustmentSortColumns() {
  static const db::SortColumns columns = {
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
  return columns;
}

namespace {

// The search looks into the warehouse's and the lines' product names; the
// lines are joined only then, so that a list without a search counts the
// adjustments alone instead of every line ever posted (an adjustment has one
// warehouse: that join adds no rows).
std::string From(const InventoryAdjustmentFilter& f) {
  std::string from =
      " FROM inventory_adjustments"
      " LEFT JOIN warehouses ON warehouses.id = inventory_adjustments.warehouse_id";
  if (!f.Search.empty()) {
    from +=
        " LEFT JOIN inventory_adjustment_items ON inventory_adjustment_items.adjustment_id = inventory_adjustments.id"
        " LEFT JOIN products ON products.id = inventory_adjustment_items.product_id";
  }
  return from;
}

db::Where Conditions(const InventoryAdjustmentFilter& f) {
  // Deleted adjustments stay out of both the count and the rows, since FindBy uses this clause for
  // the two queries.
  db::Where where("inventory_adjustments.deleted_at IS NULL");
  where.Equal("inventory_adjustments.id", f.ID)
      .Equal("inventory_adjustments.warehouse_id", f.WarehouseID)
      .Equal("inventory_adjustments.user_id", f.UserID);
  // EXISTS rather than a join keeps one row per adjustment even when the product is on several of
  // its lines. Without a search FindBy counts plain rows, so a join here would inflate the total.
  // An id of 0 or less sets no product condition.
  if (f.ProductID > 0) {
    where.Add(
        "EXISTS (SELECT 1 FROM inventory_adjustment_items i"
        " WHERE i.adjustment_id = inventory_adjustments.id AND i.product_id = ?)",
        {f.ProductID});
  }
  where.Equal("inventory_adjustments.type", f.Type);
  // This must stay the same test as in From, because products.name can be used only when that join
  // is present.
  if (!f.Search.empty()) {
    // The parameters follow the order of the placeholders: the plain text three times for the ids,
    // which must be equal, then the wrapped text five times for the columns that may contain it
    // anywhere.
    const std::string like = "%" + f.Search + "%";
    where.Add(
        "(inventory_adjustments.id = ? OR inventory_adjustments.warehouse_id = ?"
        " OR inventory_adjustments.user_id = ? OR inventory_adjustments.reason LIKE ?"
        " OR inventory_adjustments.type LIKE ? OR inventory_adjustments.reference_note LIKE ?"
        " OR warehouses.name LIKE ? OR products.name LIKE ?)",
        {f.Search, f.Search, f.Search, like, like, like, like, like});
  }
  // `adjustment_date` is written in the machine's local time; an end given
  // alone stays at its midnight.
  where.TimeRange("inventory_adjustments.adjustment_date", f.DateFrom, f.DateTo, db::StoredIn::kLocalTime,
                  db::MidnightEnd::kWhenBothBounds);
  return where;
}

// The positions follow the SELECT list in FindBy, so a column added or moved there must be changed
// here too.
InventoryAdjustment ScanAdjustment(const db::Row& row) {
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
  return a;
}

// The lines, warehouses and users of a page, whatever their deletion.
Status LoadRelations(db::Conn& c, std::vector<InventoryAdjustment>& page) {
  // The lookups below work alike: group the page by a key, read the related rows for all those
  // keys together, and hand each row to the adjustments that have its key. This avoids a separate
  // lookup for each adjustment.
  db::ById<InventoryAdjustment> by_id(page, [](const auto& a) { return a.ID; });
  QUELMAR_RETURN_IF_ERROR(db::QueryByIds(
      c,
      "SELECT inventory_adjustment_items.id, inventory_adjustment_items.adjustment_id,"
      " inventory_adjustment_items.product_id, products.id, products.name,"
      " inventory_adjustment_items.previous_qty, inventory_adjustment_items.qty,"
      " inventory_adjustment_items.new_qty, inventory_adjustment_items.reason_detail,"
      " inventory_adjustment_items.created_at, inventory_adjustment_items.updated_at"
      " FROM inventory_adjustment_items LEFT JOIN products ON products.id = inventory_adjustment_items.product_id"
      " WHERE inventory_adjustment_items.adjustment_id IN ({ids}) ORDER BY inventory_adjustment_items.id",
      by_id.ids(), [&](const db::Row& row) {
        InventoryAdjustmentItem item;
        item.ID = row.Int(0);
        item.AdjustmentId = row.Int(1);
        item.ProductId = row.Int(2);
        // The left join gives nulls when the product row is gone. The line is still listed then,
        // with Product.ID 0, while ProductId keeps the stored id.
        item.Product.ID = row.IsNull(3) ? 0 : row.Int(3);
        item.Product.Name = row.Text(4);
        item.PreviousQty = row.Double(5);
        item.Qty = row.Double(6);
        item.NewQty = row.Double(7);
        item.ReasonDetail = row.Text(8);
        item.CreatedAt = row.OptTime(9);
        item.UpdatedAt = row.OptTime(10);
        // Rows arrive ordered by line id, so each adjustment's items are appended in that order.
        by_id.Each(item.AdjustmentId, [&](InventoryAdjustment& a) { a.AdjustmentItems.push_back(item); });
        return Status::OK();
      }));

  db::ById<InventoryAdjustment> by_warehouse(page, [](const auto& a) { return a.WarehouseId; });
  QUELMAR_RETURN_IF_ERROR(db::QueryByIds(
      c, "SELECT id, name, location, priority, is_active FROM warehouses WHERE id IN ({ids})", by_warehouse.ids(),
      [&](const db::Row& row) {
        // Several adjustments can share a warehouse, so one row may fill many of them. An
        // adjustment whose warehouse row is gone keeps its default Warehouse.
        by_warehouse.Each(row.Int(0), [&](InventoryAdjustment& a) {
          a.Warehouse = {row.Int(0), row.Text(1), row.Text(2), row.Int(3), row.Bool(4)};
        });
        return Status::OK();
      }));

  db::ById<InventoryAdjustment> by_user(page, [](const auto& a) { return a.UserId; });
  return db::QueryByIds(c, "SELECT id, username, full_name FROM users WHERE id IN ({ids})", by_user.ids(),
                        [&](const db::Row& row) {
                          by_user.Each(row.Int(0), [&](InventoryAdjustment& a) {
                            a.User = {row.Int(0), row.Text(1), row.Text(2)};
                          });
                          return Status::OK();
                        });
}

}  // namespace

Result<InventoryAdjustmentPage> InventoryAdjustmentReaderRepository::FindBy(const InventoryAdjustmentFilter& f,
                                                                            int64_t limit, int64_t offset) const {
  const db::Where where = Conditions(f);
  const std::string from = From(f);
  // Only "asc", in upper or lower case, asks for ascending order; an empty or unknown direction
  // does not.
  const std::string order = AdjustmentSortColumns().OrderBy(f.OrderBy, AsciiLower(f.OrderDirection) == "asc",
                                                            "inventory_adjustments.id", "inventory_adjustments.id DESC");
  InventoryAdjustmentPage page;
  // A search joins the lines, so an adjustment with three lines can match as three rows. The row
  // query folds them with GROUP BY, and the count needs DISTINCT to give 1 as well.
  const char* count = f.Search.empty() ? "SELECT COUNT(*)" : "SELECT COUNT(DISTINCT inventory_adjustments.id)";
  const db::PageQuery q{
      .count = count + from + where.Sql(),
      .rows = std::string("SELECT inventory_adjustments.id, inventory_adjustments.warehouse_id,"
                          " inventory_adjustments.user_id, inventory_adjustments.adjustment_date,"
                          " inventory_adjustments.reason, inventory_adjustments.type, inventory_adjustments.reference_note,"
                          " inventory_adjustments.created_at, inventory_adjustments.updated_at,"
                          " inventory_adjustments.deleted_at") +
              from + where.Sql() + " GROUP BY inventory_adjustments.id" + order,
      .params = where.params(),
      .limit = limit,
      .offset = offset};
  // LoadRelations takes its ids from page.Adjustments, so it has to run after the rows have been
  // scanned into it.
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Adjustments, page.Total, ScanAdjustment,
                                   [&](db::Conn& c) { return LoadRelations(c, page.Adjustments); }));
  return page;
}

// Works on a copy, so the caller's adjustment keeps its old ids and the returned one has the new
// ones. Any failing step leaves the lambda with its status, and the caller then gets that error
// instead of a partly filled copy. An adjustment without lines skips the warehouse and product
// checks.
Result<InventoryAdjustment> InventoryAdjustmentWriter::Save(const InventoryAdjustment& in) const {
  InventoryAdjustment saved = in;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
    // Stock moves only through live warehouses and products: refuse the
    // adjustment before anything is written.
    if (!in.AdjustmentItems.empty()) {
      auto live = c.QueryInt("SELECT COUNT(*) FROM warehouses WHERE id = ? AND deleted_at IS NULL", {in.WarehouseId});
      if (!live.ok()) return live.status();
      // A deleted warehouse counts as 0 just like one that never existed, so both give the same
      // error.
      if (*live == 0) {
        return Status::Coded(warehouse::ErrWarehouseNotFound, 0,
                             fmt::format("warehouse not found with id {}", in.WarehouseId));
      }
      // All products are checked before the first insert; the first one that is not live decides
      // the error.
      for (const auto& item : in.AdjustmentItems) {
        auto product =
            c.QueryInt("SELECT COUNT(*) FROM products WHERE id = ? AND deleted_at IS NULL", {item.ProductId});
        if (!product.ok()) return product.status();
        if (*product == 0) {
          return Status::Coded(product::kErrProductNotFound, 0,
                               fmt::format("product not found with id {}", item.ProductId));
        }
      }
    }
    auto id = c.Insert(
        "INSERT INTO inventory_adjustments (warehouse_id, user_id, adjustment_date, reason, type, reference_note,"
        " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {in.WarehouseId, in.UserId, db::TimeValue(in.AdjustmentDate), in.Reason, in.Type, in.ReferenceNote,
         db::TimeValue(in.CreatedAt), db::TimeValue(in.UpdatedAt)});
    if (!id.ok()) return id.status();
    saved.ID = *id;
    // Runs over the copy because the ids are written back into it. The adjustment has to be
    // inserted first, as its new id replaces whatever AdjustmentId the line came with.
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
    return Status::OK();
  }));
  return saved;
}

// The index serves the lookups of lines by adjustment: in LoadRelations, in the product condition
// and in the search join. The array is static, so the returned span stays valid after the call.
std::span<const std::string_view> AdjustmentIndexes() {
  static constexpr std::string_view kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS idx_inventory_adjustment_items_adjustment ON inventory_adjustment_items (adjustment_id)",
  };
  return kIndexes;
}

}  // namespace quelmar::inventory_adjustment
