/*
 * Reads and stores sales returns in sales_returns and sales_return_items. A page is read in two
 * steps, first the returns and then the lines of all of them in one query, matched back by return
 * id. The list and the totals share the date rule but otherwise filter on different fields. A save
 * writes the return before its lines, because they need its new id.
 */
#include "internal/order_return/repository.h"

namespace quelmar::order_return {

// Maps the sort keys a client may name to qualified columns, so that the SQL takes its column
// names from this table and not from the request. The static table is built once, which makes the
// returned reference valid for later calls.
const db::SortColumns& ReturnSortColumns() {
  static const db::SortColumns columns = {
      {"id", "sales_returns.id"},
      {"order_id", "sales_returns.order_id"},
      {"customer_id", "sales_returns.customer_id"},
      {"return_date", "sales_returns.return_date"},
      {"total_qty", "sales_returns.total_qty"},
      {"items_amount", "sales_returns.items_amount"},
      {"deduction_amount", "sales_returns.deduction_amount"},
      {"reason", "sales_returns.reason"},
      {"total_amount", "sales_returns.total_amount"},
      {"created_at", "sales_returns.created_at"},
      {"updated_at", "sales_returns.updated_at"},
  };
  return columns;
}

namespace {

// The system writes `return_date` in UTC. As in the sales-order list, an end
// at midnight is the whole day only when a start is given too.
void AddDateRange(db::Where& where, const SalesReturnFilter& f) {
  where.TimeRange("sales_returns.return_date", f.DateFrom, f.DateTo, db::StoredIn::kUtc,
                  db::MidnightEnd::kWhenBothBounds);
}

db::Where Conditions(const SalesReturnFilter& f) {
  db::Where where;
  where.Equal("sales_returns.id", f.ID)
      .Equal("sales_returns.order_id", f.OrderID)
      .Equal("sales_returns.customer_id", f.CustomerID);
  AddDateRange(where, f);
  // The outer parentheses matter: AND binds tighter than OR, so without them a match on the
  // customer id would bypass the other filters. A search for "12" finds return 12, the returns of
  // order 12 or customer 12, and those with "12" in their reason. A "%" or "_" in the search acts
  // as a wildcard in the LIKE.
  if (!f.Search.empty()) {
    where.Add(
        "(sales_returns.reason LIKE ? OR sales_returns.id = ? OR sales_returns.order_id = ?"
        " OR sales_returns.customer_id = ?)",
        {"%" + f.Search + "%", f.Search, f.Search, f.Search});
  }
  return where;
}

// ScanReturn reads these columns by position, so a column added or moved here must be changed
// there too.
constexpr char kReturnColumns[] =
    "SELECT sales_returns.id, sales_returns.order_id, sales_returns.user_id, sales_returns.return_date,"
    " sales_returns.customer_id, sales_returns.total_qty, sales_returns.items_amount,"
    " sales_returns.deduction_amount, sales_returns.reason, sales_returns.total_amount,"
    " sales_returns.created_at, sales_returns.updated_at FROM sales_returns";

SalesReturn ScanReturn(const db::Row& row) {
  SalesReturn r;
  r.ID = row.Int(0);
  r.OrderID = row.Int(1);
  r.UserID = row.Int(2);
  r.ReturnDate = row.OptTime(3);
  r.CustomerID = row.Int(4);
  r.TotalQty = row.Double(5);
  r.ItemsAmount = row.Double(6);
  r.DeductionAmount = row.Double(7);
  r.Reason = row.Text(8);
  r.TotalAmount = row.Double(9);
  r.CreatedAt = row.OptTime(10);
  r.UpdatedAt = row.OptTime(11);
  return r;
}

// The lines of a page, each with its product.
Status LoadLines(db::Conn& c, std::vector<SalesReturn>& page) {
  // Indexes the page by return id, so the returns must already be loaded. The ids then fill the IN
  // list, which costs one query for the page instead of one per return.
  db::ById<SalesReturn> by_id(page, [](const SalesReturn& r) { return r.ID; });
  return db::QueryByIds(
      c,
      "SELECT sales_return_items.id, sales_return_items.order_id, sales_return_items.return_id,"
      " sales_return_items.order_item_id, sales_return_items.product_id, sales_return_items.qty,"
      " sales_return_items.unit_price, sales_return_items.option_id, sales_return_items.option_name,"
      " sales_return_items.option_value_id, sales_return_items.option_value, sales_return_items.created_at,"
      " sales_return_items.updated_at, products.id, products.name"
      " FROM sales_return_items LEFT JOIN products ON products.id = sales_return_items.product_id"
      " WHERE sales_return_items.return_id IN ({ids}) ORDER BY sales_return_items.id",
      by_id.ids(), [&](const db::Row& row) {
        SalesReturnItems item;
        item.ID = row.Int(0);
        item.OrderID = row.Int(1);
        item.ReturnID = row.Int(2);
        item.OrderItemID = row.Int(3);
        item.ProductID = row.Int(4);
        item.Qty = row.Double(5);
        item.UnitPrice = row.Double(6);
        item.OptionID = row.Int(7);
        item.OptionName = row.Text(8);
        item.OptionValueID = row.Int(9);
        item.OptionValue = row.Text(10);
        item.CreatedAt = row.OptTime(11);
        item.UpdatedAt = row.OptTime(12);
        // The LEFT JOIN keeps a line whose product row no longer exists; its product id is then
        // NULL and becomes 0, while item.ProductID still holds the id stored with the line.
        item.Product.ID = row.IsNull(13) ? 0 : row.Int(13);
        item.Product.Name = row.Text(14);
        by_id.Each(item.ReturnID, [&](SalesReturn& r) { r.ReturnItems.push_back(item); });
        return Status::OK();
      });
}

}  // namespace

Result<SalesReturnPage> SalesReturnReaderRepository::FindBy(const SalesReturnFilter& f, int64_t limit,
                                                            int64_t offset) const {
  // The count and the row query use the same conditions and parameters, so Total counts all
  // matching returns, not just those on the page.
  const db::Where where = Conditions(f);
  // Any direction other than "desc", the empty one included, sorts ascending.
  const std::string order =
      ReturnSortColumns().OrderBy(f.OrderBy, f.OrderDirection != "desc", "sales_returns.id", "sales_returns.id DESC");
  SalesReturnPage page;
  const db::PageQuery q{.count = "SELECT COUNT(*) FROM sales_returns" + where.Sql(),
                        .rows = std::string(kReturnColumns) + where.Sql() + order,
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset};
  // The lines are loaded by a callback because LoadLines takes its ids from page.Returns, which
  // the row query fills.
  QUELMAR_RETURN_IF_ERROR(
      ReadPage(q, page.Returns, page.Total, ScanReturn, [&](db::Conn& c) { return LoadLines(c, page.Returns); }));
  return page;
}

Result<ReturnSummary> SalesReturnReaderRepository::FindTotalBy(const SalesReturnFilter& f) const {
  // Only the user and the date range narrow the totals; the other fields of the filter, such as
  // the customer or the search, have no effect here.
  db::Where where;
  where.Equal("sales_returns.user_id", f.UserID);
  AddDateRange(where, f);
  ReturnSummary summary;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    // SUM over no rows is NULL, so COALESCE turns it into 0. An aggregate without GROUP BY still
    // yields one row, so a period without returns gives 0, 0 and 0.
    return c.Query(
        "SELECT COALESCE(SUM(total_amount), 0), COALESCE(SUM(total_qty), 0), COUNT(id) FROM sales_returns" +
            where.Sql(),
        where.params(), [&](const db::Row& row) {
          summary.TotalAmount = row.Double(0);
          summary.TotalQty = row.Double(1);
          summary.TotalReturns = row.Int(2);
          return Status::OK();
        });
  }));
  return summary;
}

Result<SalesReturn> SalesReturnWriter::Save(const SalesReturn& in) const {
  // Works on a copy, so the caller's record stays as it was and the result carries the new ids of
  // the return and its lines.
  SalesReturn saved = in;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
    auto id = c.Insert(
        "INSERT INTO sales_returns (order_id, user_id, return_date, customer_id, total_qty, items_amount,"
        " deduction_amount, reason, total_amount, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {in.OrderID, in.UserID, db::TimeValue(in.ReturnDate), in.CustomerID, in.TotalQty, in.ItemsAmount,
         in.DeductionAmount, in.Reason, in.TotalAmount, db::TimeValue(in.CreatedAt), db::TimeValue(in.UpdatedAt)});
    if (!id.ok()) return id.status();
    saved.ID = *id;
    for (auto& item : saved.ReturnItems) {
      // The line gets its return id here, but its order id is stored as the caller set it and is
      // not copied from the return.
      item.ReturnID = saved.ID;
      auto item_id = c.Insert(
          "INSERT INTO sales_return_items (order_id, return_id, order_item_id, product_id, qty, unit_price,"
          " option_id, option_name, option_value_id, option_value, created_at, updated_at)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {item.OrderID, item.ReturnID, item.OrderItemID, item.ProductID, item.Qty, item.UnitPrice, item.OptionID,
           item.OptionName, item.OptionValueID, item.OptionValue, db::TimeValue(item.CreatedAt),
           db::TimeValue(item.UpdatedAt)});
      // The first line that fails ends the loop and hands its error to Write, and Save then
      // returns that error instead of a partly numbered record.
      if (!item_id.ok()) return item_id.status();
      item.ID = *item_id;
    }
    return Status::OK();
  }));
  return saved;
}

}  // namespace quelmar::order_return
